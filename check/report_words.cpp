/*
 * Turns the enumeration values of a check report into the words both report forms print. It also
 * works out a few yes/no answers and one list from the report's records, so both forms decide them
 * the same way.
 */
#include "check/report_words.h"

#include <algorithm>

namespace quorvel::check {

bool PlainAscii(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    // The cast keeps bytes of 0x80 and above from becoming negative. Only 0x20..0x7E pass, so
    // "a\n" is not plain. An empty string counts as plain, because all_of is true on an empty
    // range.
    unsigned char b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
}

const char* CharsetSourceText(PageCharsetSource source) {
  switch (source) {
    case PageCharsetSource::kByteOrderMark:
      return "from its byte-order mark";
    case PageCharsetSource::kHeader:
      return "from the Content-Type header";
    case PageCharsetSource::kMeta:
      return "from its <meta>";
    case PageCharsetSource::kGuess:
      return "none declared: guessed";
  }
  // Reached only for a value outside the listed enumerators, which gets no words.
  return "";
}

const char* NeedText(Need need) {
  switch (need) {
    case Need::kNeeded:
      return "needed";
    case Need::kOptional:
      return "optional";
    case Need::kNotForThisKind:
      return "not used by this kind of request";
  }
  return "";
}

const char* FailureKindText(ScriptFailureKind kind) {
  switch (kind) {
    case ScriptFailureKind::kSyntax:
      return "syntax";
    case ScriptFailureKind::kTimeout:
      return "timeout";
    case ScriptFailureKind::kMemory:
      return "memory";
    // Every kind not listed above, including any added later, is shown as "runtime".
    default:
      return "runtime";
  }
}

const char* SendMethodText(SendMethod method) {
  switch (method) {
    case SendMethod::kSubmitForm:
      return "submit";
    case SendMethod::kClickLink:
      return "link";
    case SendMethod::kClickInput:
      // kClickInput breaks out of the switch so that it shares the fallback word with any unlisted
      // value.
      break;
  }
  return "click";
}

const char* FoundByText(FormFoundBy how) {
  switch (how) {
    case FormFoundBy::kId:
      return "id";
    case FormFoundBy::kPosition:
      return "position";
    case FormFoundBy::kName:
      // kName breaks out of the switch and takes the fallback word "name".
      break;
  }
  return "name";
}

bool IsPageTextArgument(const ScriptEvent& call, const ScriptValue& argument) {
  // Only a string argument of a ResultHTML call matches. Other arguments of that call, and all
  // other calls, are shown in full.
  return call.name == "ResultHTML" && std::holds_alternative<std::string>(argument);
}

bool FormFromShownPage(const PieceReport& piece) {
  // True only when no request record was made, the kind is FORM and FormItems answered with text.
  return !piece.request && piece.kind == "FORM" && piece.formItemsText;
}

std::vector<ElementInfo> SentByList(const FormPreview& preview) {
  std::vector<ElementInfo> sentBy;
  // The list gets at most one element: the sender when the preview has one, otherwise none.
  if (preview.sentBy) sentBy.push_back(*preview.sentBy);
  return sentBy;
}

}  // namespace quorvel::check
