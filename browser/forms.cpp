#include "browser/forms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <set>

#include "browser/form_match.h"
#include "browser/navigation.h"
#include "browser/page_text.h"
#include "support/error.h"
#include "support/text_codec.h"
#include "support/text_utils.h"

namespace quorvel {

namespace {

// Windows virtual key codes used by the key table.
constexpr int kVkShift = 16;
constexpr int kVkControl = 17;
constexpr int kVkMenu = 18;
constexpr int kVkReturn = 13;

struct LayoutKey {
  int virtualKey = 0;
  bool shift = false;
};

// The key that types an ASCII character on a US keyboard.
std::optional<LayoutKey> UsLayoutKey(unsigned char c) {
  if (c >= 'a' && c <= 'z') return LayoutKey{c - 'a' + 'A', false};
  if (c >= 'A' && c <= 'Z') return LayoutKey{c, true};
  if (c >= '0' && c <= '9') return LayoutKey{c, false};
  switch (c) {
    case ' ':
      return LayoutKey{0x20, false};
    case ')':
      return LayoutKey{'0', true};
    case '!':
      return LayoutKey{'1', true};
    case '@':
      return LayoutKey{'2', true};
    case '#':
      return LayoutKey{'3', true};
    case '$':
      return LayoutKey{'4', true};
    case '%':
      return LayoutKey{'5', true};
    case '^':
      return LayoutKey{'6', true};
    case '&':
      return LayoutKey{'7', true};
    case '*':
      return LayoutKey{'8', true};
    case '(':
      return LayoutKey{'9', true};
    case ';':
      return LayoutKey{0xBA, false};
    case ':':
      return LayoutKey{0xBA, true};
    case '=':
      return LayoutKey{0xBB, false};
    case '+':
      return LayoutKey{0xBB, true};
    case ',':
      return LayoutKey{0xBC, false};
    case '<':
      return LayoutKey{0xBC, true};
    case '-':
      return LayoutKey{0xBD, false};
    case '_':
      return LayoutKey{0xBD, true};
    case '.':
      return LayoutKey{0xBE, false};
    case '>':
      return LayoutKey{0xBE, true};
    case '/':
      return LayoutKey{0xBF, false};
    case '?':
      return LayoutKey{0xBF, true};
    case '`':
      return LayoutKey{0xC0, false};
    case '~':
      return LayoutKey{0xC0, true};
    case '[':
      return LayoutKey{0xDB, false};
    case '{':
      return LayoutKey{0xDB, true};
    case '\\':
      return LayoutKey{0xDC, false};
    case '|':
      return LayoutKey{0xDC, true};
    case ']':
      return LayoutKey{0xDD, false};
    case '}':
      return LayoutKey{0xDD, true};
    case '\'':
      return LayoutKey{0xDE, false};
    case '"':
      return LayoutKey{0xDE, true};
    // DEL is Ctrl+Backspace on this layout; like every character that needs a modifier it
    // is typed with Shift.
    case 0x7F:
      return LayoutKey{8, true};
    default:
      return std::nullopt;
  }
}

// The key of each Cyrillic letter А to Я on the Russian (JCUKEN) layout, as the virtual key of
// the US key at the same place.
constexpr int kJcukenKeys[32] = {'F', 0xBC, 'D', 'U', 'L',  'T', 0xBA, 'P',  'B',  'Q', 'R',
                                 'K', 'V',  'Y', 'J', 'G',  'H', 'C',  'N',  'E',  'A', 0xDB,
                                 'W', 'X',  'I', 'O', 0xDD, 'S', 'M',  0xDE, 0xBE, 'Z'};

std::optional<LayoutKey> RussianLayoutKey(unsigned char c) {
  if (c == 0xA8) return LayoutKey{0xC0, true};   // Ё
  if (c == 0xB8) return LayoutKey{0xC0, false};  // ё
  if (c >= 0xC0 && c <= 0xDF) return LayoutKey{kJcukenKeys[c - 0xC0], true};
  if (c >= 0xE0) return LayoutKey{kJcukenKeys[c - 0xE0], false};
  return std::nullopt;
}

KeyEvent Press(int virtualKey, std::string text = {}) {
  return KeyEvent{KeyEvent::Action::Press, virtualKey, std::move(text)};
}
KeyEvent Release(int virtualKey) { return KeyEvent{KeyEvent::Action::Release, virtualKey, {}}; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keys

std::vector<KeyEvent> KeyEventsForByte(unsigned char byte, bool& held) {
  std::vector<KeyEvent> keys;
  auto pressAndRelease = [&](int virtualKey, std::string text) {
    keys.push_back(Press(virtualKey, std::move(text)));
    keys.push_back(Release(virtualKey));
  };
  if (byte < 32) {
    // Enter types a line break; the other control keys type nothing.
    pressAndRelease(byte, byte == kVkReturn ? std::string("\r") : std::string());
    return keys;
  }
  if (byte >= 228 && byte <= 239) {
    pressAndRelease(byte - 116, {});
    return keys;
  }
  if (byte >= 240 && byte <= 249) {
    static constexpr int kNavigation[10] = {0x24, 0x23, 0x26, 0x28, 0x25,
                                            0x27, 0x21, 0x22, 0x2D, 0x2E};
    pressAndRelease(kNavigation[byte - 240], {});
    return keys;
  }
  if (byte >= 250) {
    static constexpr int kModifiers[3] = {kVkShift, kVkControl, kVkMenu};
    int virtualKey = kModifiers[(byte - 250) / 2];
    bool press = (byte - 250) % 2 == 0;
    keys.push_back(press ? Press(virtualKey) : Release(virtualKey));
    held = press;
    return keys;
  }
  std::optional<LayoutKey> key = byte < 128 ? UsLayoutKey(byte) : RussianLayoutKey(byte);
  // The event carries the character as text (UTF-8), as the browser takes it.
  std::string text = Cp1251ToUtf8(std::string(1, static_cast<char>(byte)));
  if (byte == 0x7F) text.clear();
  if (!key) {
    pressAndRelease(0, text);
    return keys;
  }
  bool withShift = key->shift && !held;
  if (withShift) keys.push_back(Press(kVkShift));
  pressAndRelease(key->virtualKey, text);
  if (withShift) keys.push_back(Release(kVkShift));
  return keys;
}

std::vector<KeyEvent> KeyEventsForCharacter(const std::string& character, bool& held) {
  std::optional<std::string> byte = Utf8ToCp1251(character);
  if (byte && byte->size() == 1) return KeyEventsForByte(static_cast<unsigned char>((*byte)[0]), held);
  // No key of the key table types it: a key press and release that carry only the character.
  return {Press(0, character), Release(0)};
}

// ---------------------------------------------------------------------------------------------
// Form operations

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
  Browser& browser = CurrentBrowser();
  if (browser.HasDocument()) browser.ActivateForInput();
  std::optional<PageForm> form = FindPageForm(plan.formName, outcome);
  if (!form) return outcome;
  FillItems(*form, plan, outcome, nullptr);

  try {
    // Without a line for the sending item nothing sends the form.
    if (const FieldFill* element = plan.SendingElement()) {
      Send(*form, *element, plan.sendMethod, outcome);
    } else {
      outcome.errorText = NoSendingItemReason(plan);
    }
    env_.pump.ProcessMessages();
  } catch (const std::exception& failure) {
    if (outcome.errorText.empty()) throw;
    throw FormFillFailure(failure.what(), outcome.errorText, outcome.notes);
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

FieldFillOutcome FormOperations::SetField(const std::string& formName, const FieldRule& field) {
  FieldFillOutcome outcome;
  outcome.pageHasHtml = CurrentBrowser().HasHtmlDocument();
  if (!outcome.pageHasHtml) return outcome;
  FormFillOutcome found;
  std::optional<PageForm> form = FindPageForm(formName, found);
  if (form) FillField(*form, field, outcome.errorText, nullptr);
  return outcome;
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
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      access(path.c_str(), R_OK) != 0) {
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

FormFillOutcome FormOperations::ClickField(const std::string& formName, const FieldRule& element,
                                           SendMethod method) {
  FormFillOutcome outcome;
  if (method != SendMethod::kClickLink) {
    if (!CurrentBrowser().HasHtmlDocument()) return outcome;
    std::optional<PageForm> form = FindPageForm(formName, outcome);
    if (!form) return outcome;
    Send(*form, FieldFill{0, element, true}, method, outcome);
  } else {
    Send(PageForm{}, FieldFill{0, element, true}, method, outcome);
  }
  return outcome;
}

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
    // The link search of the send, in the page and then in its frames, without the click. A
    // link sends none of the form's fields.
    preview.sentBy = FindLink(browser.Elements(DocumentId{}, element.rule.tag),
                              element.rule.namePattern, env_.matcher);
    for (const FrameInfo& frame : browser.Frames()) {
      if (preview.sentBy || !frame.readable) break;
      preview.sentBy = FindLink(browser.Elements(frame.id, element.rule.tag),
                                element.rule.namePattern, env_.matcher);
    }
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

bool FormOperations::BringMainWindowToFront() {
  if (!env_.currentBrowser) return false;
  CurrentBrowser().ActivateForInput();
  env_.pump.ProcessMessages();
  return true;
}

std::string FormOperations::TypeKeys(const std::string& text) {
  std::string errorText;
  try {
    if (!BringMainWindowToFront()) return errorText;
    Browser& browser = CurrentBrowser();
    bool held = false;
    for (size_t at = 0; at < text.size();) {
      const size_t length = ReadUtf8Character(text, at).length;
      for (const KeyEvent& key : KeyEventsForCharacter(text.substr(at, length), held)) {
        browser.SendKey(key);
      }
      at += length;
      env_.pump.ProcessMessages();
    }
  } catch (const std::exception& error) {
    RecordError(errorText, LocationTag::TypingFailure, error);
  }
  return errorText;
}

}  // namespace quorvel
