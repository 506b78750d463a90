#include "browser/forms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <set>

#include "browser/form_match.h"
#include "browser/links.h"
#include "browser/navigation.h"
#include "support/base/text_utils.h"
#include "support/error.h"

namespace quorvel {

FormOperationsHooks BrowserFormHooks(BrowserEnvironment& environment) {
  BrowserEnvironment* env = &environment;
  return FormOperationsHooks{[env] { WaitForBrowser(*env); },
                             [env](const std::string& tag, const std::string& pattern) {
                               return ClickLink(*env, tag, pattern);
                             }};
}

FormOperations::FormOperations(BrowserEnvironment& environment, FormOperationsHooks hooks)
    : env_(environment), hooks_(std::move(hooks)) {}

Browser& FormOperations::CurrentBrowser() { return env_.currentBrowser(); }

namespace {

// The text an error leaves in an outcome: the place's tag and the message.
void RecordError(std::string& errorText, LocationTag tag, const std::exception& error) {
  errorText = TaggedText(tag, error.what());
}

}  // namespace

std::optional<PageForm> FormOperations::FindPageForm(const std::string& formName,
                                                     FormFillOutcome& outcome,
                                                     FormPreview* preview) {
  Browser& browser = CurrentBrowser();
  // A page that is not HTML (plain text, a picture shown on its own) holds no form, as an
  // HTML page without the named form holds none.
  if (!browser.HasHtmlDocument()) {
    outcome.errorText = NoFormPageReason(formName, browser.HasDocument());
    if (preview) preview->stopped = outcome.errorText;
    return std::nullopt;
  }
  std::vector<PageForm> forms =
      FormsOfPage(browser.Elements(DocumentId{}, "FORM", ElementDetail::FormFields));
  FormLookup lookup = FindForm(forms, formName);
  if (preview) {
    preview->forms = forms;
    preview->lookup = lookup;
  }
  if (!lookup.form) {
    outcome.errorText = lookup.reason;
    return std::nullopt;
  }
  outcome.notes.push_back("Form \"" + formName + "\" found " + DescribeLookup(lookup) + ".");
  return lookup.form;
}

void FormOperations::FillItems(const PageForm& form, const FormPlan& plan, FormFillOutcome& outcome,
                               FormPreview* preview) {
  for (const FieldFill& item : plan.items) {
    if (item.sendsForm) continue;
    std::vector<ElementInfo> matched;
    std::string failure;
    try {
      FillField(form, item.rule, outcome.errorText, &matched);
      outcome.notes.push_back(ItemNote(item, matched));
    } catch (const std::exception& error) {
      RecordError(outcome.errorText, LocationTag::FieldFillFailure, error);
      failure = error.what();
      outcome.notes.push_back("Item " + std::to_string(item.number) + " failed: " + failure);
    }
    if (preview) preview->items.push_back(ItemPreview{item, std::move(matched), failure});
  }
}

FormFillOutcome FormOperations::SubmitForm(const FormPlan& plan) {
  FormFillOutcome outcome;
  outcome.errorText = PlanRefusalReason(plan);
  if (!outcome.errorText.empty()) return outcome;
  try {
    Browser& browser = CurrentBrowser();
    if (browser.HasDocument()) browser.ActivateForInput();
    std::optional<PageForm> form = FindPageForm(plan.formName, outcome);
    if (!form) return outcome;
    FillItems(*form, plan, outcome, nullptr);
    // Without a line for the sending item nothing sends the form.
    if (const FieldFill* element = plan.SendingElement()) {
      Send(*form, *element, plan.sendMethod, outcome);
    } else {
      outcome.errorText = NoSendingItemReason(plan);
    }
    env_.pump.ProcessMessages();
  } catch (const std::exception& failure) {
    // The browser failed on the way: what was recorded before stays with the failure.
    outcome.failure = failure.what();
  }
  return outcome;
}

FormPreview FormOperations::FillWithoutSending(const FormPlan& plan) {
  FormPreview preview;
  FormFillOutcome outcome;
  preview.stopped = PlanRefusalReason(plan);
  if (!preview.stopped.empty()) return preview;
  Browser& browser = CurrentBrowser();
  if (browser.HasDocument()) browser.ActivateForInput();
  std::optional<PageForm> form = FindPageForm(plan.formName, outcome, &preview);
  if (form) {
    FillItems(*form, plan, outcome, &preview);
    if (const FieldFill* element = plan.SendingElement()) {
      preview.sendingItem = *element;
      preview.method = plan.sendMethod;
      PreviewSend(*form, preview);
    } else {
      preview.notSentReason = NoSendingItemReason(plan);
    }
  }
  preview.errorText = outcome.errorText;
  preview.notes = std::move(outcome.notes);
  return preview;
}

void FormOperations::FillField(const PageForm& form, const FieldRule& field, std::string& errorText,
                               std::vector<ElementInfo>* matched) {
  Browser& browser = CurrentBrowser();
  // The walk keeps only the elements of the tag; the rule still compares the tag, since an
  // empty tag asks the walk for every element but names none.
  std::vector<ElementInfo> elements =
      ElementsOfItem(browser.Elements(DocumentId{}, field.tag, ElementDetail::FormFields), form,
                     field, env_.matcher);
  for (const ElementInfo& element : elements) {
    if (matched) matched->push_back(element);
    if (EqualsIgnoringAsciiCase(element.tagName, "INPUT")) {
      if (SetInputField(browser, element, field, errorText)) return;
    } else if (EqualsIgnoringAsciiCase(element.tagName, "TEXTAREA")) {
      browser.SetValue(element.ref, field.value);
      env_.pump.ProcessMessages();
    } else if (EqualsIgnoringAsciiCase(element.tagName, "SELECT")) {
      SetSelectField(browser, element, field.value);
    }
  }
}

bool FormOperations::SetInputField(Browser& browser, const ElementInfo& element,
                                   const FieldRule& field, std::string& errorText) {
  const std::string& type = field.type;
  if (EqualsIgnoringAsciiCase(type, "file")) {
    try {
      SetFileField(browser, element, field.value);
    } catch (const std::exception& error) {
      RecordError(errorText, LocationTag::FileFieldFailure, error);
    }
  } else if (EqualsIgnoringAsciiCase(type, "checkbox")) {
    browser.SetChecked(element.ref, IsCheckedValue(field.value));
  } else if (EqualsIgnoringAsciiCase(type, "radio")) {
    env_.pump.ProcessMessages();
    env_.matcher.SetMatchPattern(field.value);
    browser.SetChecked(element.ref, env_.matcher.Matches(element.value));
  } else {
    // Only the first plain input of the rule is set; when it refuses the value the next one
    // is tried.
    try {
      browser.SetValue(element.ref, field.value);
      return true;
    } catch (const std::exception& error) {
      RecordError(errorText, LocationTag::FieldValueRefused, error);
    }
  }
  env_.pump.ProcessMessages();
  return false;
}
void FormOperations::SetSelectField(Browser& browser, const ElementInfo& element,
                                    const std::string& value) {
  // A whole number selects by index. Any other value is left to the value and option-text
  // steps below; reading it as index 0 would select the first option and make those steps
  // unreachable.
  int selected = -1;
  if (std::optional<int32_t> index = ParseInteger(value)) {
    selected = browser.SetSelectedIndex(element.ref, *index);
  }
  env_.pump.ProcessMessages();
  if (selected == -1) {
    selected = browser.SetSelectValue(element.ref, value);
    env_.pump.ProcessMessages();
  }
  if (selected != -1) return;
  env_.matcher.SetMatchPattern(value);
  for (size_t i = 0; i < element.options.size(); ++i) {
    const OptionInfo& option = element.options[i];
    if (EqualsIgnoringAsciiCase(option.text, value) ||
        EqualsIgnoringAsciiCase(option.value, value) || env_.matcher.Matches(option.text) ||
        env_.matcher.Matches(option.value)) {
      browser.SelectOption(element.ref, static_cast<int>(i));
      break;
    }
  }
}

void FormOperations::SetFileField(Browser& browser, const ElementInfo& element,
                                  const std::string& value) {
  if (!EqualsIgnoringAsciiCase(element.type, "file")) return;
  browser.Focus(element.ref);
  // No file named means the input stays empty, as typing nothing into it would leave it.
  if (value.empty()) return;
  // A relative name is taken from the current folder, where the person running the program
  // would look for it; the browser runs elsewhere and needs the full path.
  std::string path = value;
  if (path[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) throw Error("The current folder cannot be read");
    path = std::string(cwd) + "/" + path;
    std::free(cwd);
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), R_OK) != 0) {
    throw Error("The file \"" + path + "\" cannot be read");
  }
  browser.SetInputFile(element.ref, path);
}

namespace {

// The FORM element that holds an element: formIndex is the form's place among the
// document's forms, which are the FORM elements in document order.
ElementRef FormOf(const std::vector<ElementInfo>& elements, const ElementInfo& element) {
  int formsSeen = 0;
  for (const ElementInfo& candidate : elements) {
    if (!EqualsIgnoringAsciiCase(candidate.tagName, "FORM")) continue;
    if (formsSeen++ == element.formIndex) return candidate.ref;
  }
  throw Error("The form of element " + std::to_string(element.ref.index) + " cannot be found");
}

}  // namespace

void FormOperations::Send(const PageForm& form, const FieldFill& element, SendMethod method,
                          FormFillOutcome& outcome) {
  const std::string item = "Item " + std::to_string(element.number);
  if (method == SendMethod::kClickLink) {
    if (!hooks_.clickLink) throw Error("Links cannot be clicked: no link operation is set");
    LinkClick click = hooks_.clickLink(element.rule.tag, element.rule.namePattern);
    outcome.sent = click.clicked;
    outcome.linkSearchFailure = click.frameFailure;
    if (click.clicked) {
      outcome.notes.push_back(item + " clicked the " + element.rule.tag + " that \"" +
                              element.rule.namePattern + "\" matches.");
    } else {
      outcome.errorText = NoSendingElementReason(element, method, form);
    }
    return;
  }
  Browser& browser = CurrentBrowser();
  if (!browser.HasHtmlDocument()) {
    // Setting a field has taken the page away (a script of the page went elsewhere).
    outcome.errorText = NoDocumentToSendReason();
    return;
  }

  // Every element, not only the tag's: submitting needs the FORM elements too.
  std::vector<ElementInfo> elements = browser.Elements(DocumentId{}, {}, ElementDetail::FormFields);
  std::optional<ElementInfo> sentBy;
  bool failed = false;
  for (const ElementInfo& candidate : elements) {
    try {
      if (!SendsAt(candidate, form, element.rule, method, env_.matcher)) continue;
      if (method == SendMethod::kSubmitForm) {
        browser.SubmitForm(FormOf(elements, candidate));
      } else {
        browser.Click(candidate.ref);
      }
      sentBy = candidate;
      break;
    } catch (const std::exception& error) {
      RecordError(outcome.errorText, LocationTag::FormSendFailure, error);
      failed = true;
    }
  }
  if (!sentBy) {
    // An element that failed on the way has said why; otherwise nothing matched.
    if (!failed) outcome.errorText = NoSendingElementReason(element, method, form);
    return;
  }
  outcome.notes.push_back(
      item + " (" + DescribeRule(element.rule) + ") " +
      (method == SendMethod::kSubmitForm ? "submitted the form at " : "clicked ") +
      DescribeElement(*sentBy) + ".");
  // The wait stays outside the guard of one element: once the form went off, a failing wait
  // must not send it a second time through the next element.
  if (hooks_.waitForBrowser) hooks_.waitForBrowser();
  env_.abortFlag = false;
  outcome.sent = true;
}

namespace {

// Whether a click on the element submits its form with the element as the submitter: a submit
// or image input, or a submit button (a button without a type attribute is one).
bool IsSubmitButton(const ElementInfo& element) {
  if (EqualsIgnoringAsciiCase(element.tagName, "BUTTON")) {
    return EqualsIgnoringAsciiCase(element.type, "submit");
  }
  return EqualsIgnoringAsciiCase(element.tagName, "INPUT") &&
         (EqualsIgnoringAsciiCase(element.type, "submit") ||
          EqualsIgnoringAsciiCase(element.type, "image"));
}

}  // namespace

void FormOperations::PreviewSend(const PageForm& form, FormPreview& preview) {
  Browser& browser = CurrentBrowser();
  const FieldFill& element = *preview.sendingItem;
  if (preview.method == SendMethod::kClickLink) {
    // The link search of the send, in the page and then in its frames, without the click; it
    // ends quietly at a frame it cannot read. A link sends none of the form's fields.
    SearchDocuments(browser, element.rule.tag, UnreadableFrame::EndBeforeIt,
                    [&](const std::vector<ElementInfo>& elements) {
                      preview.sentBy = FindLink(elements, element.rule.namePattern, env_.matcher);
                      return preview.sentBy.has_value();
                    });
    if (!preview.sentBy)
      preview.notSentReason = NoSendingElementReason(element, preview.method, form);
    return;
  }
  if (!browser.HasHtmlDocument()) {
    preview.notSentReason = NoDocumentToSendReason();
    return;
  }
  for (const ElementInfo& candidate :
       browser.Elements(DocumentId{}, {}, ElementDetail::FormFields)) {
    if (!SendsAt(candidate, form, element.rule, preview.method, env_.matcher)) continue;
    preview.sentBy = candidate;
    break;
  }
  if (!preview.sentBy) {
    preview.notSentReason = NoSendingElementReason(element, preview.method, form);
    return;
  }
  // The browser's own entry list, not one read from the walk: which fields a submission sends
  // (disabled ones, unchecked boxes, the submitter's own name and value, the form owner of a
  // field outside the form element, the page's formdata handlers) is the browser's to decide,
  // and only it decides it the way the real click will.
  std::optional<ElementRef> submitter;
  if (preview.method == SendMethod::kClickInput) {
    if (IsSubmitButton(*preview.sentBy)) {
      submitter = preview.sentBy->ref;
    } else {
      preview.fieldsNote = "a click on " + DescribeElement(*preview.sentBy) +
                           " does not submit the form by itself (the page's scripts decide what "
                           "it does); the form's own submit would send these fields";
    }
  }
  try {
    preview.fields = browser.SubmittedFields(form.ref, submitter);
  } catch (const std::exception& error) {
    preview.fieldsNote = std::string("the fields cannot be read: ") + error.what();
  }
}

}  // namespace quorvel
