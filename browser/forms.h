#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/browser_environment.h"
#include "browser/form_match.h"
#include "browser/form_plan.h"
#include "browser/links.h"
#include "support/error.h"

namespace quorvel {

// The operations of the page waits and links that the form operations build on, so that a
// test can stand in for them. BrowserFormHooks connects them to WaitForBrowser and ClickLink.
struct FormOperationsHooks {
  // Waits until the page a submission or click started has loaded (or the wait was aborted).
  std::function<void()> waitForBrowser;
  // Clicks the first link (tag "A") or image (tag "IMG") whose address or text matches the
  // pattern, in the page and then in its frames (see ClickLink).
  std::function<LinkClick(const std::string& tag, const std::string& pattern)> clickLink;
};

// The hooks connected to the page wait (WaitForBrowser) and the link operation (ClickLink),
// for every user of the form operations but tests.
FormOperationsHooks BrowserFormHooks(BrowserEnvironment& environment);

// What a form fill, or one step of it, did.
struct FormFillOutcome {
  // The form was submitted or its sending element clicked.
  bool sent = false;
  // The last error recorded on the way ("QUORVEL(<tag>) <message>"), the fill having gone on
  // after it; when the form was not sent, why not. Empty when there was none.
  std::string errorText;
  // Why the search for the link that sends the form ended early (a frame that could not be
  // read), for the caller to show whatever the mode; empty when it did not.
  std::string linkSearchFailure;
  // What the fill found, for the run's diagnostics: the form and how it was found, what each
  // item matched in it (or that it matched nothing), and what sent the form.
  std::vector<std::string> notes;
  // Why the fill ended in a failure of the browser (it ended, it stopped answering, a link
  // search went wrong) rather than with the form sent or not sent; none when it did not. The
  // errors recorded before the failure stay in errorText and the notes up to it in notes.
  std::optional<std::string> failure = std::nullopt;
};

// What one item line did to the form in a fill without a send.
struct ItemPreview {
  FieldFill item;
  std::vector<ElementInfo> matched;  // the elements of the form the rule matched, in order
  std::string failure;               // why setting them failed; empty when it did not
};

// What the form fill does to the current page up to the send, and what the send would carry,
// found without sending anything: the dry run of a form for a person checking a scenario.
struct FormPreview {
  // Why the fill stops before the form: the plan sends nothing whatever the page holds, or the
  // page holds no HTML document. Empty when the fill got to the page's forms.
  std::string stopped;
  std::vector<PageForm> forms;     // the forms of the page, in document order
  FormLookup lookup;               // which form the FORM line finds, and how; or why none
  std::vector<ItemPreview> items;  // every item line but the sending element's, in number order
  // The sending element: its item line (none when the SUBMIT line names an item without a
  // line), how it sends, and the element that would send the form. A link is searched in the
  // page and its frames; for the form's own submit it is the first element of the tag.
  std::optional<FieldFill> sendingItem;
  SendMethod method = SendMethod::kClickInput;
  std::optional<ElementInfo> sentBy;
  std::string notSentReason;  // why nothing would send the form; empty when something would
  // The fields the send would carry, in order, after the fill (see Browser::SubmittedFields);
  // empty for a link. fieldsNote says what the fields stand for when a click on the element
  // does not submit the form by itself (a button of type button or reset).
  std::vector<SubmittedField> fields;
  std::string fieldsNote;
  // The error recorded last while filling in, as the send would have it; notes as the fill
  // makes them for -D.
  std::string errorText;
  std::vector<std::string> notes;

  // Whether the form would be found, filled and sent.
  bool WouldSend() const { return stopped.empty() && lookup.form && sentBy.has_value(); }
};

// Filling in and sending the forms of the current page. The operations act on the browser
// that is current when they are called; a pop-up opened by an earlier step is thus used.
class FormOperations {
 public:
  FormOperations(BrowserEnvironment& environment, FormOperationsHooks hooks);

  // Fills in the form the plan names and sends it: finds the form (FindForm), sets the plan's
  // fields in number order and then sends it through the plan's sending element. When the form
  // is not sent the outcome says why: the plan sends nothing (its refusal), the page holds no
  // HTML document or not the form, several forms have the name, or nothing matches the sending
  // element. The page is left alone when the plan sends nothing or the form is not found.
  // Errors while setting a field are recorded in the outcome and the fill goes on. A failure of
  // the browser on the way ends the fill with the outcome's failure; nothing is thrown.
  FormFillOutcome SubmitForm(const FormPlan& plan);

  // Does what SubmitForm does up to the send, on the current page, and finds what the send
  // would carry instead of sending: finds the form, sets the plan's fields as SubmitForm does,
  // finds the element that would send the form and asks the browser which fields a submission
  // through it would send. Never clicks the sending element nor submits the form.
  FormPreview FillWithoutSending(const FormPlan& plan);

 private:
  Browser& CurrentBrowser();
  // The form the name finds on the current page; none, with the reason in the outcome, when
  // the page holds no such form.
  std::optional<PageForm> FindPageForm(const std::string& formName, FormFillOutcome& outcome,
                                       FormPreview* preview = nullptr);
  // Sets the fields of every item but the sending element's in number order, with a note for
  // each; an item that fails is recorded and the fill goes on. Each item's outcome goes to
  // `preview` when it is given.
  void FillItems(const PageForm& form, const FormPlan& plan, FormFillOutcome& outcome,
                 FormPreview* preview);
  // The element that would send the form in a preview, and the fields it would send.
  void PreviewSend(const PageForm& form, FormPreview& preview);
  // Sets the fields of the form that the rule names; the elements it matched are added to
  // `matched` when it is given.
  void FillField(const PageForm& form, const FieldRule& field, std::string& errorText,
                 std::vector<ElementInfo>* matched);
  bool SetInputField(Browser& browser, const ElementInfo& element, const FieldRule& field,
                     std::string& errorText);
  void Send(const PageForm& form, const FieldFill& element, SendMethod method,
            FormFillOutcome& outcome);
  void SetSelectField(Browser& browser, const ElementInfo& element, const std::string& value);
  void SetFileField(Browser& browser, const ElementInfo& element, const std::string& value);

  BrowserEnvironment& env_;
  FormOperationsHooks hooks_;
};

}  // namespace quorvel
