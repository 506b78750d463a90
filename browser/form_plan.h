#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// The lines of a scenario's form description, each "key=value". The key is the text before
// the first "=", the value the text after it; nothing is trimmed. A line without "=" has no key
// and is never found.
class FormItems {
 public:
  // Replaces the list with the lines of a text split at CR LF, CR or LF.
  void Load(const std::string& text);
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

// Whether a click on an INPUT of this type sends its form: only submit, button and image
// inputs are clicked.
bool IsClickableInputType(const std::string& type);

// Whether a check box value asks for the box to be checked: "yes" and "on" in any Latin case,
// "1", and the small Cyrillic "да".
bool IsCheckedValue(const std::string& value);

// Which elements of the form one item line names, and the value it sets in them.
struct FieldRule {
  std::string tag;
  std::string type;
  std::string namePattern;
  std::string value;  // as it is set: backslash n a line break, trimmed (PrepareFieldValue)
};

// One item line of a form-items text as the form fill reads it.
struct FieldFill {
  int64_t number = 0;
  FieldRule rule;
  bool sendsForm = false;  // the SUBMIT line names this item: it is not filled in
};

// How the sending element sends the form.
enum class SendMethod {
  kSubmitForm,  // mode "submit": the form's own submit, at its first element of the tag
  kClickInput,  // a click on the matching INPUT of a clickable type, or on a matching BUTTON
  kClickLink,   // a link (A) or image (IMG) clicked by the link operation, whatever the mode
};

// What the form fill makes of a FormItems answer, read without a page: which form, which
// fields with which values, which element sends it and how, and every reason it would fill in
// or send nothing.
struct FormPlan {
  std::string formLine;  // the value of the FORM line; empty when there is none
  std::string formName;
  int32_t itemCount = 0;   // 0 when the count is missing or no number
  std::string submitLine;  // the value of the SUBMIT line; empty when there is none
  int32_t submitItem = 0;
  std::string mode;
  bool submitsItself = false;  // mode "submit": the form's own submit, else a click
  SendMethod sendMethod = SendMethod::kClickInput;
  std::vector<FieldFill> items;       // the item lines the fill reads, in number order
  std::vector<std::string> problems;  // the fill goes wrong: fields not set, nothing sent
  std::vector<std::string> warnings;  // lines that are never read, and doubtful items
  // Why the fill sets and sends nothing whatever the page holds: the FORM line is missing or
  // gives a count of 0 or below, or the SUBMIT line is missing. Empty when the fill goes on.
  std::string refusal;

  // Whether the fill sets fields and tries to send at all once the page has the form: a count
  // other than 0 and a SUBMIT line. A missing or zero count sends nothing.
  bool Fills() const { return itemCount != 0 && !submitLine.empty(); }
  // Whether the fill gets as far as sending the form, given that the page has the form.
  bool Sends() const;
  // The item the SUBMIT line names, which sends the form; none when no item line has its
  // number.
  const FieldFill* SendingElement() const;
};

// How an element with this tag sends its form in this mode of the SUBMIT line: a link or an
// image is clicked whatever the mode; mode "submit" (any Latin case) submits the form itself;
// any other mode clicks an INPUT or a BUTTON.
SendMethod SendMethodFor(const std::string& tag, const std::string& mode);

// Reads a form-items text (lines key=value) as the form fill does.
FormPlan PlanFormFill(const std::string& text);

}  // namespace quorvel
