#include "browser/forms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <set>

#include "browser/navigation.h"
#include "browser/page_text.h"
#include "support/error.h"
#include "support/text_codec.h"
#include "support/text_utils.h"

namespace quorvel {

namespace {

// Runs a function when the scope ends, however it ends.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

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
// Texts

std::optional<int64_t> ItemNumberOfKey(const std::string& key) {
  if (key.empty() || key.size() > 10 || key[0] == '0') return std::nullopt;
  int64_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::pair<std::string, std::string> SplitFirstField(const std::string& text) {
  size_t comma = text.find(',');
  if (comma == std::string::npos) return {std::string(), text};
  return {text.substr(0, comma), text.substr(comma + 1)};
}

FormItemLine SplitItemLine(const std::string& text) {
  FormItemLine line;
  std::string rest;
  std::tie(line.tag, rest) = SplitFirstField(text);
  std::tie(line.type, rest) = SplitFirstField(rest);
  std::tie(line.namePattern, line.value) = SplitFirstField(rest);
  return line;
}

std::string PrepareFieldValue(const std::string& value) {
  std::string replaced;
  replaced.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
      replaced += "\r\n";
      ++i;
    } else {
      replaced += value[i];
    }
  }
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t begin = 0;
  size_t end = replaced.size();
  while (begin < end && blank(replaced[begin])) ++begin;
  while (end > begin && blank(replaced[end - 1])) --end;
  return replaced.substr(begin, end - begin);
}

// ---------------------------------------------------------------------------------------------
// The form-items list

void FormItems::Load(const std::string& text) { lines_ = SplitLines(text); }

std::optional<std::string> FormItems::Find(const std::string& key) const {
  for (const std::string& line : lines_) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (EqualsIgnoringAsciiCase(line.substr(0, equals), key)) return line.substr(equals + 1);
  }
  return std::nullopt;
}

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
  std::string text(1, static_cast<char>(byte));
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

// ---------------------------------------------------------------------------------------------
// Form operations

FormOperationsHooks BrowserFormHooks(BrowserEnvironment& environment) {
  BrowserEnvironment* env = &environment;
  return FormOperationsHooks{[env] { WaitForBrowser(*env); },
                             [env](const std::string& tag, const std::string& pattern) {
                               return ClickLink(*env, tag, pattern);
                             }};
}

FormOperations::FormOperations(BrowserEnvironment& environment, FormItems& items,
                               FormOperationsHooks hooks)
    : env_(environment), items_(items), hooks_(std::move(hooks)) {}

Browser& FormOperations::CurrentBrowser() { return env_.currentBrowser(); }

bool FormOperations::NameMatches(const std::string& namePattern, const std::string& name) {
  // The shared matcher may hold a value pattern of a radio button or list set meanwhile, so
  // the name pattern is set before every match; setting the same pattern again costs nothing.
  env_.matcher.SetMatchPattern(namePattern);
  return env_.matcher.Matches(name);
}

void FormOperations::RecordError(int tag, const std::exception& error) {
  env_.state.errorText = TaggedText(tag, error.what());
}

bool FormOperations::SubmitForm(const std::string& formLine) {
  ScopeExit emptyList([this] { items_.Clear(); });

  Browser& browser = CurrentBrowser();
  if (browser.HasDocument()) browser.ActivateForInput();
  if (!browser.HasDocument()) return false;

  auto [formName, countText] = SplitFirstField(formLine);
  // A page that is not HTML (plain text, a picture shown on its own) holds no form: the send
  // finds none, as on an HTML page without the named form, and is no error.
  if (!browser.HasHtmlDocument()) return false;
  int formsNamed = 0;
  for (const ElementInfo& form :
       browser.Elements(DocumentId{}, "FORM", ElementDetail::FormFields)) {
    if (EqualsIgnoringAsciiCase(form.name, formName)) ++formsNamed;
  }
  if (formsNamed == 0) return false;
  if (formsNamed > 1) {
    throw Error("The page has " + std::to_string(formsNamed) + " forms named \"" + formName + "\"");
  }

  int32_t itemCount = ParseInteger(countText).value_or(0);
  if (itemCount == 0) return false;

  std::string submitLine = items_.Value("SUBMIT");
  if (submitLine.empty()) return false;
  auto [submitItemText, mode] = SplitFirstField(submitLine);
  int32_t submitItem = ParseInteger(submitItemText).value_or(itemCount);

  // Only the item lines that exist are visited, in number order: a missing line would set
  // nothing, and a huge item count must not turn into billions of empty rounds.
  std::set<int64_t> numbers;
  for (const std::string& line : items_.Lines()) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::optional<int64_t> n = ItemNumberOfKey(line.substr(0, equals));
    if (n && *n >= 1 && *n <= itemCount) numbers.insert(*n);
  }

  FormItemLine submitElement;
  for (int64_t i : numbers) {
    try {
      FormItemLine item = SplitItemLine(items_.Value(std::to_string(i)));
      if (i == submitItem) {
        submitElement = item;
        continue;
      }
      SetField(formName, item.tag, item.type, item.namePattern, PrepareFieldValue(item.value));
    } catch (const std::exception& error) {
      RecordError(639, error);
    }
  }

  bool sent =
      ClickField(formName, submitElement.tag, mode, submitElement.namePattern, submitElement.type);
  env_.pump.ProcessMessages();
  return sent;
}

bool FormOperations::SetField(const std::string& formName, const std::string& tag,
                              const std::string& type, const std::string& namePattern,
                              const std::string& value) {
  Browser& browser = CurrentBrowser();
  if (!browser.HasHtmlDocument()) return false;

  // The walk keeps only the elements of the tag; the comparison below stays, since an empty
  // tag asks the walk for every element but names none.
  for (const ElementInfo& element :
       browser.Elements(DocumentId{}, tag, ElementDetail::FormFields)) {
    if (!EqualsIgnoringAsciiCase(element.tagName, tag)) continue;
    if (element.formIndex < 0 || !EqualsIgnoringAsciiCase(element.formName, formName)) continue;

    if (EqualsIgnoringAsciiCase(element.tagName, "INPUT")) {
      if (!EqualsIgnoringAsciiCase(element.type, type)) continue;
      if (!NameMatches(namePattern, element.name)) continue;
      if (EqualsIgnoringAsciiCase(type, "file")) {
        try {
          SetFileField(browser, element, value);
        } catch (const std::exception& error) {
          RecordError(698, error);
        }
      } else if (EqualsIgnoringAsciiCase(type, "checkbox")) {
        bool checked = EqualsIgnoringAsciiCase(value, "yes") ||
                       EqualsIgnoringAsciiCase(value, "on") || value == "1" ||
                       value == Cp1251("да");
        browser.SetChecked(element.ref, checked);
      } else if (EqualsIgnoringAsciiCase(type, "radio")) {
        env_.pump.ProcessMessages();
        env_.matcher.SetMatchPattern(value);
        browser.SetChecked(element.ref, env_.matcher.Matches(element.value));
      } else {
        try {
          browser.SetValue(element.ref, value);
          return true;
        } catch (const std::exception& error) {
          RecordError(704, error);
        }
      }
      env_.pump.ProcessMessages();
    } else if (EqualsIgnoringAsciiCase(element.tagName, "TEXTAREA")) {
      if (!EqualsIgnoringAsciiCase(element.type, type)) continue;
      if (!NameMatches(namePattern, element.name)) continue;
      browser.SetValue(element.ref, value);
      env_.pump.ProcessMessages();
    } else if (EqualsIgnoringAsciiCase(element.tagName, "SELECT")) {
      if (!NameMatches(namePattern, element.name)) continue;
      SetSelectField(browser, element, value);
    }
  }
  return true;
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
    path = Utf8ToCp1251(cwd) + "/" + path;
    std::free(cwd);
  }
  struct stat info {};
  std::string fileName = FileNameFromCp1251(path);
  if (stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      access(fileName.c_str(), R_OK) != 0) {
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

bool FormOperations::ClickField(const std::string& formName, const std::string& tag,
                                const std::string& mode, const std::string& namePattern,
                                const std::string& type) {
  if (EqualsIgnoringAsciiCase(tag, "A") || EqualsIgnoringAsciiCase(tag, "IMG")) {
    if (!hooks_.clickLink) throw Error("Links cannot be clicked: no link operation is set");
    return hooks_.clickLink(tag, namePattern);
  }
  Browser& browser = CurrentBrowser();
  if (!browser.HasHtmlDocument()) return false;

  // Every element, not only the tag's: submitting needs the FORM elements too.
  std::vector<ElementInfo> elements = browser.Elements(DocumentId{}, {}, ElementDetail::FormFields);
  bool sent = false;
  for (const ElementInfo& element : elements) {
    try {
      if (!EqualsIgnoringAsciiCase(element.tagName, tag)) continue;
      if (element.formIndex < 0 || !EqualsIgnoringAsciiCase(element.formName, formName)) continue;
      if (EqualsIgnoringAsciiCase(mode, "submit")) {
        browser.SubmitForm(FormOf(elements, element));
        sent = true;
        break;
      }
      if (!EqualsIgnoringAsciiCase(element.tagName, "INPUT")) continue;
      if (!EqualsIgnoringAsciiCase(element.type, type)) continue;
      if (!NameMatches(namePattern, element.name)) continue;
      bool clickable = EqualsIgnoringAsciiCase(element.type, "submit") ||
                       EqualsIgnoringAsciiCase(element.type, "button") ||
                       EqualsIgnoringAsciiCase(element.type, "image");
      if (!clickable) continue;
      browser.Click(element.ref);
      sent = true;
      break;
    } catch (const std::exception& error) {
      RecordError(798, error);
    }
  }
  if (!sent) return false;
  // The wait stays outside the guard of one element: once the form went off, a failing wait
  // must not send it a second time through the next element.
  if (hooks_.waitForBrowser) hooks_.waitForBrowser();
  env_.abortFlag = false;
  return true;
}

bool FormOperations::BringMainWindowToFront() {
  if (!env_.currentBrowser) return false;
  CurrentBrowser().ActivateForInput();
  env_.pump.ProcessMessages();
  return true;
}

bool FormOperations::TypeKeys(const std::string& text) {
  try {
    if (!BringMainWindowToFront()) return true;
    Browser& browser = CurrentBrowser();
    bool held = false;
    for (char c : text) {
      for (const KeyEvent& key : KeyEventsForByte(static_cast<unsigned char>(c), held)) {
        browser.SendKey(key);
      }
      env_.pump.ProcessMessages();
    }
  } catch (const std::exception& error) {
    RecordError(165, error);
  }
  return true;
}

}  // namespace quorvel
