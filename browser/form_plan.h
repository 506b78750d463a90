#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "browser/forms.h"

namespace quorvel {

// One item line of a form-items text as the form fill reads it.
struct FieldFill {
  int64_t number = 0;
  FormItemLine line;       // tag, type, name pattern, value as written
  std::string fieldValue;  // the value as it is set (backslash n a line break, trimmed)
  bool sendsForm = false;  // the SUBMIT line names this item: it is not filled in
};

// What the form fill makes of a FormItems answer, read without a page: which form, which
// fields with which values, which element sends it, and every reason it would fill in or send
// nothing.
struct FormPlan {
  std::string formLine;  // the value of the FORM line; empty when there is none
  std::string formName;
  int32_t itemCount = 0;   // 0 when the count is missing or no number
  std::string submitLine;  // the value of the SUBMIT line; empty when there is none
  int32_t submitItem = 0;
  std::string mode;
  bool submitsItself = false;         // mode "submit": the form's own submit, else a click
  std::vector<FieldFill> items;     // the item lines the fill reads, in number order
  std::vector<std::string> problems;  // the fill goes wrong: fields not set, nothing sent
  std::vector<std::string> warnings;  // lines that are never read, and doubtful items

  // Whether the fill gets as far as sending the form, given that the page has the form.
  bool Sends() const { return sends_; }

  bool sends_ = false;
};

// Reads a form-items text (Windows-1251; lines key=value) as the form fill does.
FormPlan PlanFormFill(const std::string& text);

}  // namespace quorvel
