#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/page_actions.h"
#include "browser/page_document.h"
#include "support/base/text_utils.h"
#include "support/error.h"

namespace quorvel::testing {

// A page without a browser: documents are lists of elements the test writes, and every action
// is recorded. Element actions change the stored elements so that a later Elements() call sees
// them, as a page would.
class FakePage : public virtual PageDocument, public virtual PageActions {
 public:
  struct Document {
    std::string savedMarkup;
    std::string innerHtml;
    std::string bodyOuterHtml;
    std::vector<ElementInfo> elements;
    bool readable = true;
  };
  struct Action {
    std::string what;  // "SetValue", "SetChecked", "Click", "SubmitForm", ...
    ElementRef element;
    std::string argument;
  };

  // Test set-up.
  Document top;
  std::vector<Document> frames;
  bool hasDocument = true;
  bool htmlDocument = true;
  // Thrown by Elements() of a frame whose document is not readable.
  std::string unreadableFrameMessage = "Access is denied.";
  // What SubmittedFields answers, whatever the form and the submitter.
  std::vector<SubmittedField> submittedFields;
  // Called by Click / SubmitForm so a test can make a click change the page.
  std::function<void(const Action&)> onAction;

  // Recorded.
  std::vector<Action> actions;

  bool HasDocument() override { return hasDocument; }
  bool HasHtmlDocument() override { return hasDocument && htmlDocument; }
  std::string SavedMarkup() override { return hasDocument ? top.savedMarkup : std::string(); }
  std::string DocumentElementInnerHtml() override { return top.innerHtml; }
  std::vector<FrameInfo> Frames() override {
    std::vector<FrameInfo> result;
    for (size_t i = 0; i < frames.size(); ++i) {
      result.push_back({DocumentId{static_cast<int>(i)}, frames[i].readable});
    }
    return result;
  }
  std::string BodyOuterHtml(DocumentId id) override { return Doc(id).bodyOuterHtml; }
  // A walk of the form fields leaves address and text empty, as the real browser does, so that
  // a caller relying on a field it did not ask for fails here too.
  std::vector<ElementInfo> Elements(DocumentId id, const std::string& tagName = {},
                                    ElementDetail detail = ElementDetail::Everything) override {
    Document& doc = Doc(id);
    if (!doc.readable) throw Error(unreadableFrameMessage);
    std::vector<ElementInfo> result;
    for (size_t i = 0; i < doc.elements.size(); ++i) {
      ElementInfo e = doc.elements[i];
      e.ref = ElementRef{id, static_cast<int>(i)};
      if (detail == ElementDetail::FormFields) {
        e.address.clear();
        e.innerText.clear();
      }
      if (tagName.empty() || EqualsIgnoringAsciiCase(e.tagName, tagName)) result.push_back(e);
    }
    return result;
  }

  void SetValue(ElementRef ref, const std::string& value) override {
    Record("SetValue", ref, value);
    Element(ref).value = value;
  }
  void SetChecked(ElementRef ref, bool checked) override {
    Record("SetChecked", ref, checked ? "true" : "false");
    Element(ref).checked = checked;
  }
  int SetSelectedIndex(ElementRef ref, int index) override {
    Record("SetSelectedIndex", ref, std::to_string(index));
    ElementInfo& e = Element(ref);
    e.selectedIndex = (index >= 0 && index < static_cast<int>(e.options.size())) ? index : -1;
    return e.selectedIndex;
  }
  int SetSelectValue(ElementRef ref, const std::string& value) override {
    Record("SetSelectValue", ref, value);
    ElementInfo& e = Element(ref);
    e.selectedIndex = -1;
    for (size_t i = 0; i < e.options.size(); ++i) {
      if (e.options[i].value == value) {
        e.selectedIndex = static_cast<int>(i);
        break;
      }
    }
    return e.selectedIndex;
  }
  void SelectOption(ElementRef ref, int optionIndex) override {
    Record("SelectOption", ref, std::to_string(optionIndex));
    Element(ref).selectedIndex = optionIndex;
  }
  void Click(ElementRef ref) override { Record("Click", ref, ""); }
  void SubmitForm(ElementRef ref) override { Record("SubmitForm", ref, ""); }
  // Recorded as "SubmittedFields" of the form, with the submitter's index or "none".
  std::vector<SubmittedField> SubmittedFields(ElementRef form,
                                              std::optional<ElementRef> submitter) override {
    Record("SubmittedFields", form, submitter ? std::to_string(submitter->index) : "none");
    return submittedFields;
  }
  void SetInputFile(ElementRef ref, const std::string& path) override {
    Record("SetInputFile", ref, path);
  }
  void Focus(ElementRef ref) override { Record("Focus", ref, ""); }
  void ActivateForInput() override { Record("ActivateForInput", ElementRef{}, ""); }

  // The page as shown: what the test set, or the failure it set.
  std::string shownMarkup = "<html><body>Shown</body></html>";
  std::string screenshot = "\x89PNG\r\n\x1a\n";
  std::string shownMarkupFailure;  // when set, ShownMarkupUtf8 fails with this message
  std::string screenshotFailure;   // when set, ScreenshotPng fails with this message
  std::string ShownMarkupUtf8() override {
    if (!shownMarkupFailure.empty()) throw Error(shownMarkupFailure);
    return shownMarkup;
  }
  std::string ScreenshotPng() override {
    if (!screenshotFailure.empty()) throw Error(screenshotFailure);
    return screenshot;
  }

 private:
  Document& Doc(DocumentId id) {
    if (id.IsTop()) return top;
    if (id.frame >= static_cast<int>(frames.size())) throw Error("no such frame");
    return frames[static_cast<size_t>(id.frame)];
  }
  ElementInfo& Element(ElementRef ref) {
    Document& doc = Doc(ref.document);
    if (ref.index < 0 || ref.index >= static_cast<int>(doc.elements.size())) {
      throw Error("no such element");
    }
    return doc.elements[static_cast<size_t>(ref.index)];
  }
  void Record(const std::string& what, ElementRef ref, const std::string& argument) {
    actions.push_back({what, ref, argument});
    if (onAction) onAction(actions.back());
  }
};

}  // namespace quorvel::testing
