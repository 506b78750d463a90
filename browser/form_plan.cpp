/*
 * Turns the text of a form-items list, one KEY=value line each, into a FormPlan. The plan holds
 * the FORM line's form name and item count, the SUBMIT line's sending item and mode, and a
 * FieldFill for each numbered item line read. PlanFormFill calls the readers in a fixed order,
 * because each one uses what the earlier ones set: the SUBMIT reader defaults to the item count,
 * the item scan filters by that count, and the send method must be set before the items are
 * checked. Findings are kept at three levels: the refusal, the problems, and the warnings.
 */
#include "browser/form_plan.h"

#include <map>
#include <set>

#include "browser/match_pattern.h"
#include "support/base/text_utils.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel {

// ---------------------------------------------------------------------------------------------
// Texts

std::optional<int64_t> ItemNumberOfKey(const std::string& key) {
  // At most ten digits are allowed, so the largest key, 9999999999, fits in int64_t. An empty key,
  // a leading zero or a sign is not an item number, so "0", "01" and "+1" are all refused.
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
  // Without a comma, the whole text becomes the second field and the first field is empty.
  if (comma == std::string::npos) return {std::string(), text};
  return {text.substr(0, comma), text.substr(comma + 1)};
}

FormItemLine SplitItemLine(const std::string& text) {
  FormItemLine line;
  std::string rest;
  // Only the first three commas split the line: "INPUT,text,^q$,a, b" gives tag INPUT, type text,
  // pattern ^q$ and value "a, b".
  std::tie(line.tag, rest) = SplitFirstField(text);
  std::tie(line.type, rest) = SplitFirstField(rest);
  std::tie(line.namePattern, line.value) = SplitFirstField(rest);
  return line;
}

std::string PrepareFieldValue(const std::string& value) {
  std::string replaced;
  replaced.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // The two characters backslash and n become CR LF, and any other backslash is kept.
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
      replaced += "\r\n";
      ++i;
    } else {
      replaced += value[i];
    }
  }
  // Trimming runs after the replacement, so a backslash-n escape at either end is trimmed away
  // along with the spaces. Bytes of 0x80 and above are not blank, so UTF-8 text at the ends
  // survives.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t begin = 0;
  size_t end = replaced.size();
  while (begin < end && blank(replaced[begin])) ++begin;
  while (end > begin && blank(replaced[end - 1])) --end;
  return replaced.substr(begin, end - begin);
}

bool IsClickableInputType(const std::string& type) {
  return EqualsIgnoringAsciiCase(type, "submit") || EqualsIgnoringAsciiCase(type, "button") ||
         EqualsIgnoringAsciiCase(type, "image");
}

bool IsCheckedValue(const std::string& value) {
  // The Latin words are compared ignoring case, while "1" and the last value must match byte for
  // byte.
  return EqualsIgnoringAsciiCase(value, "yes") || EqualsIgnoringAsciiCase(value, "on") ||
         value == "1" || value == "да";
}

SendMethod SendMethodFor(const std::string& tag, const std::string& mode) {
  // A link or image tag sends the form by a click on it, whatever the SUBMIT mode says. For any
  // other tag, only the mode "submit" (in any case) picks the form's own submit.
  if (EqualsIgnoringAsciiCase(tag, "A") || EqualsIgnoringAsciiCase(tag, "IMG")) {
    return SendMethod::kClickLink;
  }
  return EqualsIgnoringAsciiCase(mode, "submit") ? SendMethod::kSubmitForm
                                                 : SendMethod::kClickInput;
}

// ---------------------------------------------------------------------------------------------
// The form-items list

void FormItems::Load(const std::string& text) { lines_ = SplitLines(text); }

// The first line whose key equals the given one, ignoring Latin case, wins. The value is
// everything after the first '=', so it may hold more '=' signs, and lines without '=' are
// skipped.
std::optional<std::string> FormItems::Find(const std::string& key) const {
  for (const std::string& line : lines_) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (EqualsIgnoringAsciiCase(line.substr(0, equals), key)) return line.substr(equals + 1);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The plan

namespace {

bool IsFieldTag(const std::string& tag) {
  return EqualsIgnoringAsciiCase(tag, "INPUT") || EqualsIgnoringAsciiCase(tag, "TEXTAREA") ||
         EqualsIgnoringAsciiCase(tag, "SELECT");
}

bool IsLinkTag(const std::string& tag) {
  return EqualsIgnoringAsciiCase(tag, "A") || EqualsIgnoringAsciiCase(tag, "IMG");
}

// An item line with fewer than three commas leaves tag, type and pattern empty: it names no
// element at all.
bool NamesAnElement(const FieldRule& rule) {
  return !rule.tag.empty() || !rule.type.empty() || !rule.namePattern.empty();
}

// A sending element that a click reaches: the fill only clicks INPUTs of the clickable types.
bool CanSend(const FieldRule& element, SendMethod method) {
  if (!NamesAnElement(element)) return false;
  // Only a click on an INPUT is limited to the clickable types. A BUTTON, a link and the form's
  // own submit pass with any rule that names an element.
  return method != SendMethod::kClickInput || !EqualsIgnoringAsciiCase(element.tag, "INPUT") ||
         IsClickableInputType(element.type);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string NumberList(const std::vector<int64_t>& numbers) {
  std::string list;
  for (int64_t n : numbers) list += (list.empty() ? "" : ", ") + std::to_string(n);
  return list;
}

// The failure of a pattern at its first use, empty when it is a valid expression.
std::string PatternFailure(const std::string& pattern) {
  // A throwaway matcher tries the pattern on an empty text. Only an Error is caught, and its
  // message becomes the failure text.
  MatchPattern matcher;
  matcher.SetMatchPattern(pattern);
  try {
    matcher.Matches(std::string());
  } catch (const Error& failure) {
    return failure.what();
  }
  return {};
}

// A problem that makes the fill set and send nothing: the first one is the fill's reason.
void Refuse(FormPlan& plan, const std::string& problem) {
  plan.problems.push_back(problem);
  // Every refusing problem is listed, but only the first one becomes the refusal.
  if (plan.refusal.empty()) plan.refusal = problem;
}

// The FORM line: the form's name, a comma and the number of item lines.
void ReadFormLine(const FormItems& list, FormPlan& plan) {
  plan.formLine = list.Value("FORM");
  if (plan.formLine.empty()) {
    Refuse(plan,
           "There is no FORM line (FORM=<form name>,<item count>): no form is filled in or sent, "
           "and the send ends without a page to judge (result -1).");
  }
  std::string countText;
  std::tie(plan.formName, countText) = SplitFirstField(plan.formLine);
  // A count that does not parse becomes 0 and is refused just below.
  plan.itemCount = ParseInteger(countText).value_or(0);
  // The non-empty check avoids a second refusal when the FORM line is missing, since the count is
  // then 0 as well.
  if (!plan.formLine.empty() && plan.itemCount == 0) {
    Refuse(plan, "The FORM line " + Quoted(plan.formLine) +
                     " gives no item count above 0 after the form name and a comma: "
                     "nothing is filled in or sent.");
  } else if (plan.itemCount < 0) {
    Refuse(plan, "The FORM line " + Quoted(plan.formLine) +
                     " gives a negative item count: no field is set and nothing sends the form.");
  } else if (!plan.formLine.empty() && plan.formName.empty()) {
    // An empty form name is listed as a problem but not refused, so PlanRefusalReason stays empty
    // for it.
    plan.problems.push_back("The FORM line " + Quoted(plan.formLine) +
                            " names no form (the text before its comma is empty): no form is "
                            "found, and nothing is filled in or sent.");
  }
}

// The SUBMIT line: the number of the sending item (the last item when it is no number), a
// comma and the mode.
void ReadSubmitLine(const FormItems& list, FormPlan& plan) {
  plan.submitLine = list.Value("SUBMIT");
  std::string submitItemText;
  std::tie(submitItemText, plan.mode) = SplitFirstField(plan.submitLine);
  // When the first field does not parse, the last item sends: with a count of 4 and
  // "SUBMIT=x,click", item 4 sends. This is why the FORM line must be read first.
  plan.submitItem = ParseInteger(submitItemText).value_or(plan.itemCount);
  plan.submitsItself = EqualsIgnoringAsciiCase(plan.mode, "submit");
  // This is checked only when the FORM line exists, so a list that lacks both lines gets a single
  // refusal.
  if (!plan.formLine.empty() && plan.submitLine.empty()) {
    Refuse(plan, "There is no SUBMIT line (SUBMIT=<item number>,<mode>): nothing sends the form.");
  }
}

// Which item lines the fill reads: only the existing lines numbered 1 to the count, in number
// order (the first line of each key), so that a huge count costs nothing. Warns of the lines
// that are never read.
std::set<int64_t> ItemNumbersRead(const FormItems& list, FormPlan& plan) {
  std::map<std::string, int> seen;
  std::set<int64_t> numbers;
  std::vector<int64_t> beyondCount;
  for (const std::string& line : list.Lines()) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      if (!Trim(line).empty()) {
        plan.warnings.push_back("The line " + Quoted(line) + " has no \"=\" and is never read.");
      }
      continue;
    }
    std::string key = line.substr(0, equals);
    // Keys are compared in upper case, and the warning fires only at the second copy, so five "1"
    // lines warn just once.
    if (++seen[AsciiUpper(key)] == 2) {
      plan.warnings.push_back("There is more than one " + Quoted(key) +
                              " line: only the first one is read.");
    }
    std::optional<int64_t> n = ItemNumberOfKey(key);
    if (n) {
      // Numbers above the count are collected only when the count is positive, since a missing or
      // zero count has already been refused.
      if (*n >= 1 && *n <= plan.itemCount) {
        numbers.insert(*n);
      } else if (*n > plan.itemCount && plan.itemCount > 0) {
        beyondCount.push_back(*n);
      }
    } else if (!EqualsIgnoringAsciiCase(key, "FORM") && !EqualsIgnoringAsciiCase(key, "SUBMIT")) {
      plan.warnings.push_back("The line " + Quoted(line) +
                              " names no item (items are numbered 1, 2, "
                              "... without leading zeros) and is never read.");
    }
  }
  if (!beyondCount.empty()) {
    plan.problems.push_back("The FORM line counts " + std::to_string(plan.itemCount) +
                            " items, so item line(s) " + NumberList(beyondCount) +
                            " are never read.");
  }
  return numbers;
}

// The items up to the count that have no line.
void NoteMissingItems(const std::set<int64_t>& numbers, FormPlan& plan) {
  auto present = static_cast<int64_t>(numbers.size());
  if (plan.itemCount > 0 && present < plan.itemCount && plan.itemCount <= 1000) {
    std::vector<int64_t> missing;
    for (int64_t n = 1; n <= plan.itemCount; ++n) {
      if (!numbers.contains(n)) missing.push_back(n);
    }
    plan.problems.push_back("The FORM line counts " + std::to_string(plan.itemCount) +
                            " items, but there is no line for item(s) " + NumberList(missing) +
                            ".");
  } else if (plan.itemCount > 1000 && present < plan.itemCount) {
    plan.problems.push_back("The FORM line counts " + std::to_string(plan.itemCount) +
                            " items, but " + std::to_string(numbers.size()) +
                            " item lines are there.");
  }
}

// One item line: its rule and what is wrong or doubtful about it.
FieldFill ReadItem(const FormItems& list, int64_t n, FormPlan& plan) {
  FieldFill row;
  row.number = n;
  // The key is the plain decimal text of n, which is what ItemNumberOfKey accepted from the line's
  // own key. The first line with that key is the one read.
  FormItemLine line = SplitItemLine(list.Value(std::to_string(n)));
  row.rule = FieldRule{line.tag, line.type, line.namePattern, PrepareFieldValue(line.value)};
  // Only the item whose number equals the SUBMIT line's number sends the form; every other item is
  // a field.
  row.sendsForm = n == plan.submitItem;
  const std::string item = "Item " + std::to_string(n);
  const FieldRule& rule = row.rule;
  // When no element is named, the pattern and tag checks below are skipped.
  if (!NamesAnElement(rule)) {
    plan.problems.push_back(
        item + " is not \"tag,type,name pattern,value\" (it has fewer than three commas): it " +
        (row.sendsForm ? "names no element to send the form with." : "sets no field."));
    return row;
  }
  std::string failure = PatternFailure(rule.namePattern);
  if (!failure.empty()) {
    plan.problems.push_back(item + ": the name pattern " + Quoted(rule.namePattern) +
                            " is not a valid regular expression: " + failure);
  }
  // An item that is not sending only draws a warning about a tag that is not a field. The sending
  // item is checked against the send method, which is set before this call.
  if (!row.sendsForm) {
    if (!IsFieldTag(rule.tag)) {
      plan.warnings.push_back(item + " names the tag " + Quoted(rule.tag) +
                              ": only INPUT, TEXTAREA and SELECT fields are set.");
    }
  } else if (!CanSend(rule, plan.sendMethod)) {
    plan.problems.push_back(item + " sends the form by a click, but an INPUT of type " +
                            Quoted(rule.type) +
                            " is never clicked (only submit, button and image are).");
  } else if (!IsFieldTag(rule.tag) && !IsLinkTag(rule.tag) &&
             !EqualsIgnoringAsciiCase(rule.tag, "BUTTON")) {
    plan.warnings.push_back(item + " names the tag " + Quoted(rule.tag) +
                            " to send the form with; the form fill clicks INPUT buttons, "
                            "BUTTON elements, links (A) and images (IMG).");
  }
  return row;
}

}  // namespace

// Returns the first item marked as sending. At most one item can be marked, because item numbers
// are unique and only submitItem's item is marked.
const FieldFill* FormPlan::SendingElement() const {
  for (const FieldFill& item : items) {
    if (item.sendsForm) return &item;
  }
  return nullptr;
}

bool FormPlan::Sends() const {
  const FieldFill* element = SendingElement();
  return !formLine.empty() && itemCount > 0 && !submitLine.empty() && element != nullptr &&
         CanSend(element->rule, sendMethod);
}

FormPlan PlanFormFill(const std::string& text) {
  FormItems list;
  list.Load(text);
  FormPlan plan;
  ReadFormLine(list, plan);
  ReadSubmitLine(list, plan);
  std::set<int64_t> numbers = ItemNumbersRead(list, plan);
  NoteMissingItems(numbers, plan);
  // The sending element's tag decides how it sends; with no such line nothing is sent.
  std::string sendingTag;
  // sendingTag stays empty when the sending item has no line or lies outside 1 to the count.
  // SendMethodFor then picks by the mode alone, and no item is marked as sending.
  if (numbers.contains(plan.submitItem)) {
    sendingTag = SplitItemLine(list.Value(std::to_string(plan.submitItem))).tag;
  }
  // The send method is set before the items are read, because ReadItem checks the sending rule
  // against it with CanSend.
  plan.sendMethod = SendMethodFor(sendingTag, plan.mode);
  // The set yields the items in ascending number order.
  for (int64_t n : numbers) plan.items.push_back(ReadItem(list, n, plan));
  // This also catches a SUBMIT number of 0 or below, which can only come from a parsed first
  // field, since the default is the count.
  if (!plan.submitLine.empty() && plan.itemCount > 0 &&
      (plan.submitItem < 1 || plan.submitItem > plan.itemCount)) {
    plan.problems.push_back("The SUBMIT line names item " + std::to_string(plan.submitItem) +
                            ", but the items are 1 to " + std::to_string(plan.itemCount) +
                            ": every item is set as a field and nothing sends the form.");
  }
  return plan;
}

}  // namespace quorvel
