#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/browser_environment.h"

namespace quorvel {

// The form-items list of the main window: the lines of a scenario's form description, each
// "key=value". The key is the text before the first "=", the value the text after it; nothing
// is trimmed. A line without "=" has no key and is never found.
class FormItems {
 public:
  // Replaces the list with the lines of a text split at CR LF, CR or LF.
  void Load(const std::string& text);
  void Add(const std::string& line) { lines_.push_back(line); }
  void Clear() { lines_.clear(); }
  bool Empty() const { return lines_.empty(); }
  const std::vector<std::string>& Lines() const { return lines_; }

  // The value of the first line whose key equals the key with Latin letters compared without
  // regard to case; nullopt when there is none.
  std::optional<std::string> Find(const std::string& key) const;
  // The same, with the empty text when there is no such line.
  std::string Value(const std::string& key) const { return Find(key).value_or(std::string()); }

 private:
  std::vector<std::string> lines_;
};

// The operations of the page waits and links that the form operations build on. The main
// window connects them to the navigation and link operations of its browser.
struct FormOperationsHooks {
  // Waits until the page a submission or click started has loaded (or the wait was aborted).
  std::function<void()> waitForBrowser;
  // Clicks the first link (tag "A") or image (tag "IMG") whose address or text matches the
  // pattern, in the page and then in its frames; true when one was clicked.
  std::function<bool(const std::string& tag, const std::string& pattern)> clickLink;
};

// The hooks connected to the page wait (WaitForBrowser) and the link operation (ClickLink) of
// the browser operations, for the main window.
FormOperationsHooks BrowserFormHooks(BrowserEnvironment& environment);

// One item line of the form-items list, split into its fields.
struct FormItemLine {
  std::string tag;
  std::string type;
  std::string namePattern;
  std::string value;  // everything after the third comma, commas included
};

// Splits a value into comma fields: a field ends at the next comma; a field that is not
// followed by a comma is empty and leaves the whole remaining text to the next field.
FormItemLine SplitItemLine(const std::string& text);
// The first comma field of a text and the rest after that comma (see SplitItemLine).
std::pair<std::string, std::string> SplitFirstField(const std::string& text);

// The item number a key of the form-items list names: only the plain decimal spelling ("1",
// "12"; not "01" or "+1") names an item line. nullopt for any other key.
std::optional<int64_t> ItemNumberOfKey(const std::string& key);

// A field value as it is set: each backslash "n" becomes CR LF, then leading and trailing
// blanks and control characters are removed.
std::string PrepareFieldValue(const std::string& value);

// The key events that type one byte of Windows-1251 text, in order. `held` is the flag of a
// modifier held down by an earlier byte (Shift, Ctrl or Alt pressed by 250, 252 or 254 and
// released by 251, 253, 255); it is read and updated.
//
// Bytes 0 to 31 press the virtual key of that code. Bytes 32 to 127 go through a US keyboard
// layout; the Cyrillic capitals, the small letters а to г (bytes 192 to 227) and the letters
// Ё and ё go through the Russian (JCUKEN) layout on the same keys. A character that needs
// Shift is typed with Shift around it unless a modifier is held. Bytes 228 to 255 are not
// letters but the control keys of the key table (F1 to F12, navigation keys, modifiers). Any
// other byte from 128 to 191, which no key of these layouts types, is sent as a key press and
// release that carries only its character (virtual key 0).
std::vector<KeyEvent> KeyEventsForByte(unsigned char byte, bool& held);

// Filling in and sending the forms of the current page. The operations act on the browser
// that is current when they are called; a pop-up opened by an earlier step is thus used.
class FormOperations {
 public:
  FormOperations(BrowserEnvironment& environment, FormItems& items, FormOperationsHooks hooks);

  // Fills in the form that the form-items list describes and sends it. `formLine` is the value
  // of the list's "FORM" line: the form name, a comma and the number of item lines. Returns
  // true when the form was submitted or its sending element clicked. Errors while setting a
  // field are recorded in the run's error text and the fill goes on. Empties the list when it
  // ends, whatever the outcome.
  bool SubmitForm(const std::string& formLine);

  // Sets the fields of the form named `formName` that have this tag, this type and a name
  // matching the pattern: every matching check box, radio button, text area, list and file
  // input, but only the first plain input. A file input is given the file the value names (a
  // relative name is taken from the current folder); a list is set by index when the value is
  // a whole number, otherwise by option value, then by option text, value or pattern. Returns
  // false when the browser holds no HTML document, true otherwise.
  bool SetField(const std::string& formName, const std::string& tag, const std::string& type,
                const std::string& namePattern, const std::string& value);

  // Sends the form named `formName`: with mode "submit" through the form's own submit once an
  // element with that tag is found in it, otherwise by clicking the matching submit, button or
  // image input. Links and images (tag "A" or "IMG") are clicked by the link operation.
  // Returns true when the form was submitted or an element clicked.
  bool ClickField(const std::string& formName, const std::string& tag, const std::string& mode,
                  const std::string& namePattern, const std::string& type);

  // Types a Windows-1251 text into the page that has the input focus, byte by byte as
  // KeyEventsForByte describes. Failures are recorded in the run's error text. Returns true.
  bool TypeKeys(const std::string& text);

  // There is no window system here: the main window is in front when its page has the input
  // focus. Gives the current page the input focus; false when the run has no browser.
  bool BringMainWindowToFront();

 private:
  Browser& CurrentBrowser();
  bool NameMatches(const std::string& namePattern, const std::string& name);
  void RecordError(int tag, const std::exception& error);
  void SetSelectField(Browser& browser, const ElementInfo& element, const std::string& value);
  void SetFileField(Browser& browser, const ElementInfo& element, const std::string& value);

  BrowserEnvironment& env_;
  FormItems& items_;
  FormOperationsHooks hooks_;
};

}  // namespace quorvel
