#include "browser/form_plan.h"

#include <map>
#include <set>

#include "browser/match_pattern.h"
#include "support/error.h"
#include "support/text_utils.h"

namespace quorvel {
namespace {

bool IsFieldTag(const std::string& tag) {
  return EqualsIgnoringAsciiCase(tag, "INPUT") || EqualsIgnoringAsciiCase(tag, "TEXTAREA") ||
         EqualsIgnoringAsciiCase(tag, "SELECT");
}

bool IsLinkTag(const std::string& tag) {
  return EqualsIgnoringAsciiCase(tag, "A") || EqualsIgnoringAsciiCase(tag, "IMG");
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The failure of a pattern at its first use, empty when it is a valid expression.
std::string PatternFailure(const std::string& pattern) {
  MatchPattern matcher;
  matcher.SetMatchPattern(pattern);
  try {
    matcher.Matches(std::string());
  } catch (const Error& failure) {
    return failure.what();
  }
  return {};
}

}  // namespace

FormPlan PlanFormFill(const std::string& text) {
  FormPlan a;
  FormItems list;
  list.Load(text);

  a.formLine = list.Value("FORM");
  if (a.formLine.empty()) {
    a.problems.push_back(
        "There is no FORM line (FORM=<form name>,<item count>): no form is filled in or sent, "
        "and the send ends without a page to judge (result -1).");
  }
  std::string countText;
  std::tie(a.formName, countText) = SplitFirstField(a.formLine);
  a.itemCount = ParseInteger(countText).value_or(0);
  if (!a.formLine.empty() && a.itemCount == 0) {
    a.problems.push_back("The FORM line " + Quoted(a.formLine) +
                         " gives no item count above 0 after the form name and a comma: "
                         "nothing is filled in or sent.");
  } else if (a.itemCount < 0) {
    a.problems.push_back(
        "The FORM line gives a negative item count: no field is set and "
        "nothing sends the form.");
  }

  a.submitLine = list.Value("SUBMIT");
  std::string submitItemText;
  std::tie(submitItemText, a.mode) = SplitFirstField(a.submitLine);
  a.submitItem = ParseInteger(submitItemText).value_or(a.itemCount);
  a.submitsItself = EqualsIgnoringAsciiCase(a.mode, "submit");
  if (!a.formLine.empty() && a.submitLine.empty()) {
    a.problems.push_back(
        "There is no SUBMIT line (SUBMIT=<item number>,<mode>): nothing sends the form.");
  }

  // Which lines the fill reads: the first line of each key, items 1 to the count.
  std::map<std::string, int> seen;
  std::set<int64_t> numbers;
  std::vector<int64_t> beyondCount;
  for (const std::string& line : list.Lines()) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      if (!Trim(line).empty()) {
        a.warnings.push_back("The line " + Quoted(line) + " has no \"=\" and is never read.");
      }
      continue;
    }
    std::string key = line.substr(0, equals);
    if (++seen[AsciiUpper(key)] == 2) {
      a.warnings.push_back("There is more than one " + Quoted(key) +
                           " line: only the first one is read.");
    }
    std::optional<int64_t> n = ItemNumberOfKey(key);
    if (n) {
      if (*n >= 1 && *n <= a.itemCount) {
        numbers.insert(*n);
      } else if (*n > a.itemCount && a.itemCount > 0) {
        beyondCount.push_back(*n);
      }
    } else if (!EqualsIgnoringAsciiCase(key, "FORM") && !EqualsIgnoringAsciiCase(key, "SUBMIT")) {
      a.warnings.push_back("The line " + Quoted(line) +
                           " names no item (items are numbered 1, 2, "
                           "... without leading zeros) and is never read.");
    }
  }
  if (!beyondCount.empty()) {
    std::string list_;
    for (int64_t n : beyondCount) list_ += (list_.empty() ? "" : ", ") + std::to_string(n);
    a.problems.push_back("The FORM line counts " + std::to_string(a.itemCount) +
                         " items, so item line(s) " + list_ + " are never read.");
  }
  if (a.itemCount > 0 && static_cast<int64_t>(numbers.size()) < a.itemCount &&
      a.itemCount <= 1000) {
    std::string missing;
    for (int64_t n = 1; n <= a.itemCount; ++n) {
      if (!numbers.contains(n)) missing += (missing.empty() ? "" : ", ") + std::to_string(n);
    }
    a.problems.push_back("The FORM line counts " + std::to_string(a.itemCount) +
                         " items, but there is no line for item(s) " + missing + ".");
  } else if (a.itemCount > 1000 && static_cast<int64_t>(numbers.size()) < a.itemCount) {
    a.problems.push_back("The FORM line counts " + std::to_string(a.itemCount) + " items, but " +
                         std::to_string(numbers.size()) + " item lines are there.");
  }

  bool submitElementFound = false;
  for (int64_t n : numbers) {
    FieldFill row;
    row.number = n;
    row.line = SplitItemLine(list.Value(std::to_string(n)));
    row.sendsForm = n == a.submitItem;
    row.fieldValue = PrepareFieldValue(row.line.value);
    const std::string item = "Item " + std::to_string(n);
    if (row.line.tag.empty() && row.line.type.empty() && row.line.namePattern.empty()) {
      a.problems.push_back(
          item +
          " is not \"tag,type,name pattern,value\" (it has fewer than "
          "three commas): it " +
          (row.sendsForm ? "names no element to send the form with." : "sets no field."));
    } else {
      std::string failure = PatternFailure(row.line.namePattern);
      if (!failure.empty()) {
        a.problems.push_back(item + ": the name pattern " + Quoted(row.line.namePattern) +
                             " is not a valid regular expression: " + failure);
      }
      if (row.sendsForm) {
        submitElementFound = true;
        bool inputClick = !a.submitsItself && EqualsIgnoringAsciiCase(row.line.tag, "INPUT");
        if (inputClick && !EqualsIgnoringAsciiCase(row.line.type, "submit") &&
            !EqualsIgnoringAsciiCase(row.line.type, "button") &&
            !EqualsIgnoringAsciiCase(row.line.type, "image")) {
          a.problems.push_back(item + " sends the form by a click, but an INPUT of type " +
                               Quoted(row.line.type) +
                               " is never clicked (only submit, button and image are).");
          submitElementFound = false;
        } else if (!IsFieldTag(row.line.tag) && !IsLinkTag(row.line.tag)) {
          a.warnings.push_back(item + " names the tag " + Quoted(row.line.tag) +
                               " to send the form with; the form fill clicks INPUT buttons, "
                               "links (A) and images (IMG).");
        }
      } else if (!IsFieldTag(row.line.tag)) {
        a.warnings.push_back(item + " names the tag " + Quoted(row.line.tag) +
                             ": only INPUT, TEXTAREA and SELECT fields are set.");
      }
    }
    a.items.push_back(std::move(row));
  }
  if (!a.submitLine.empty() && a.itemCount > 0 &&
      (a.submitItem < 1 || a.submitItem > a.itemCount)) {
    a.problems.push_back("The SUBMIT line names item " + std::to_string(a.submitItem) +
                         ", but the items are 1 to " + std::to_string(a.itemCount) +
                         ": every item is set as a field and nothing sends the form.");
  }
  a.sends_ = !a.formLine.empty() && a.itemCount > 0 && !a.submitLine.empty() && submitElementFound;
  return a;
}

}  // namespace quorvel
