#pragma once

#include <string>
#include <vector>

#include "check/scenario_check.h"

namespace quorvel::check {

// What both forms of the report derive from the CheckReport in the same way: the words for its
// enumerations and the few values worked out from its records.

const char* NeedText(Need need);
const char* FailureKindText(ScriptFailureKind kind);
const char* CharsetSourceText(PageCharsetSource source);
const char* SendMethodText(SendMethod method);  // "click", "submit" or "link"
const char* FoundByText(FormFoundBy how);       // "name", "id" or "position"

// True when every byte is printable ASCII: a body of other bytes is shown in hex as well.
bool PlainAscii(const std::string& bytes);

// The page text given to ResultHTML would fill pages: the report shows its length only.
bool IsPageTextArgument(const ScriptEvent& call, const ScriptValue& argument);

// A FORM send that loads nothing first but fills in the page already shown.
bool FormFromShownPage(const PieceReport& piece);

// The element that would send the form, as a list of none or one, like an item's matches.
std::vector<ElementInfo> SentByList(const FormPreview& preview);

}  // namespace quorvel::check
