/*
 * Builds the ReportModel that both report writers can lay out from a CheckReport. Each Shown
 * struct is filled by one helper from its matching record, and texts that may carry a credential
 * pass through the one CredentialMask that BuildReportModel makes from the report's login and
 * password and hands down. Derived values are decided here: page-text lengths, whether a body is
 * plain ASCII, whether the verdict is OK, and the words for enum values. BuildReportModel fills
 * the scenario and settings, then the functions, the message (only when there are pieces), each
 * piece in order, the wiped globals and finally the problem and warning lists.
 */
#include "check/report_model.h"

#include <algorithm>

#include "check/check_report.h"
#include "support/percent_encoding.h"
#include "support/text_codec.h"

namespace quorvel::check {
namespace {

// True when every byte is printable ASCII, 0x20 through 0x7E, and true for an empty text. A tab, a
// line break or any byte of a multi-byte UTF-8 character makes it false: "a=1&b=2" is plain, "é"
// is not.
bool PlainAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
}

// A value outside the listed enumerators falls out of the switch and yields an empty text;
// NeedText works the same way.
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

// Any kind other than syntax, timeout or memory is reported as "runtime".
const char* FailureKindText(ScriptFailureKind kind) {
  switch (kind) {
    case ScriptFailureKind::kSyntax:
      return "syntax";
    case ScriptFailureKind::kTimeout:
      return "timeout";
    case ScriptFailureKind::kMemory:
      return "memory";
    default:
      return "runtime";
  }
}

// Gives one masked text per input, in the same order; reserving space first avoids regrowth.
std::vector<std::string> Masked(const std::vector<std::string>& texts, const CredentialMask& mask) {
  std::vector<std::string> shown;
  shown.reserve(texts.size());
  for (const std::string& text : texts) shown.push_back(mask(text));
  return shown;
}

// Whether the text of a failure with its place is shown masked: the text report shows a call's
// failure masked and the failure of loading the file as it is.
enum class FailureText { kMasked, kAsIs };

// The description is always masked, and the file name and line never are. Only the text with its
// place depends on shown.
ShownFailure FailureShown(const ScriptFailure& f, const CredentialMask& mask, FailureText shown) {
  return ShownFailure{mask(f.description), f.fileName, f.line, FailureKindText(f.kind),
                      shown == FailureText::kMasked ? mask(f.Text()) : f.Text()};
}

// The default kind is kText, so a string needs only its text set. Booleans and numbers become
// kScalar and keep both their ValueToText form and the value itself, so a writer can print the
// text or emit the typed value.
ShownValue ValueShown(const ScriptValue& value, const CredentialMask& mask) {
  ShownValue shown;
  if (std::holds_alternative<std::string>(value)) {
    shown.text = mask(std::get<std::string>(value));
  } else if (std::holds_alternative<ScriptNull>(value)) {
    shown.kind = ShownValue::Kind::kNull;
  } else if (std::holds_alternative<ScriptUndefined>(value)) {
    shown.kind = ShownValue::Kind::kUndefined;
  } else if (std::holds_alternative<ScriptObject>(value)) {
    shown.kind = ShownValue::Kind::kObject;
    shown.text = mask(std::get<ScriptObject>(value).text);
  } else {
    shown.kind = ShownValue::Kind::kScalar;
    shown.text = ValueToText(value);
    shown.value = value;
  }
  return shown;
}

ShownCall CallShown(const ScriptEvent& e, const CredentialMask& mask) {
  ShownCall call;
  call.load = e.kind == ScriptEvent::Kind::kLoad;
  call.name = e.name;
  // Loads show their failure text as is and return before arguments and answer; function calls get
  // it masked.
  if (e.failure)
    call.failure =
        FailureShown(*e.failure, mask, call.load ? FailureText::kAsIs : FailureText::kMasked);
  if (call.load) return call;
  for (const ScriptValue& a : e.arguments) {
    // The page text given to ResultHTML would fill pages; its length is enough.
    if (e.name == "ResultHTML" && std::holds_alternative<std::string>(a)) {
      ShownValue page;
      page.kind = ShownValue::Kind::kPageText;
      page.pageTextCharacters = Utf16Length(std::get<std::string>(a));
      call.arguments.push_back(page);
    } else {
      call.arguments.push_back(ValueShown(a, mask));
    }
  }
  if (e.answer) call.answer = ValueShown(*e.answer, mask);
  return call;
}

// Unlike the JSON output, the body fields are filled for every method; post tells a writer whether
// to show them.
ShownRequest RequestShown(const RequestRecord& q, const CredentialMask& mask) {
  ShownRequest shown;
  shown.method = q.method;
  shown.address = mask(q.loadedAddress);
  shown.addressFromBrowser = q.addressFromBrowser;
  for (const auto& [name, value] : q.headerLines) {
    shown.headers.emplace_back(mask(name), mask.HeaderValue(name, value));
  }
  shown.post = q.method == "POST";
  shown.body = mask(q.body);
  // The byte count and the plain-ASCII test use the raw body bytes, while the hex is made from the
  // masked bytes.
  shown.bodyBytes = q.bodyBytes.size();
  shown.bodyCharset = q.bodyCharset;
  shown.bodyIsPlainAscii = PlainAscii(q.bodyBytes);
  shown.bodyHex = HexBytes(mask(q.bodyBytes));
  return shown;
}

// Needs p.formItems to be set, since it is dereferenced unchecked; PieceShown calls this only when
// it is.
ShownForm FormShown(const PieceReport& p, const CredentialMask& mask) {
  const FormPlan& f = *p.formItems;
  ShownForm shown;
  shown.text = mask(p.formItemsText.value_or(std::string()));
  shown.form = f.formName;
  shown.itemCount = f.itemCount;
  shown.submitLine = f.submitLine;
  shown.submitItem = f.submitItem;
  shown.mode = f.mode;
  shown.submitsItself = f.submitsItself;
  for (const FieldFill& row : f.items) {
    shown.items.push_back(ShownFormItem{row.number, row.rule.tag, row.rule.type,
                                        row.rule.namePattern, mask(row.rule.value),
                                        row.sendsForm});
  }
  shown.sent = p.formSent;
  // True whenever this piece has a form page record, whether or not that page could be loaded.
  shown.checkedOnPage = p.formPage.has_value();
  shown.problems = Masked(f.problems, mask);
  shown.warnings = Masked(f.warnings, mask);
  return shown;
}

ShownElement ElementShown(const ElementInfo& e) {
  return ShownElement{e.tagName, e.type, e.name, e.id};
}

ShownPageForm PageFormShown(const PageForm& form) {
  return ShownPageForm{form.position, form.name, form.id};
}

// The matches start empty in the aggregate and are then appended in order. The failure is masked
// even when it is empty.
ShownPageItem PageItemShown(const FieldFill& item, const std::vector<ElementInfo>& matches,
                            const std::string& failure, const CredentialMask& mask) {
  ShownPageItem shown{item.number, item.rule.tag, item.rule.type, item.rule.namePattern,
                      {},          mask(failure)};
  for (const ElementInfo& e : matches) shown.matches.push_back(ElementShown(e));
  return shown;
}

// kClickInput, and any value outside the enumerators, gives "click".
const char* MethodText(SendMethod method) {
  switch (method) {
    case SendMethod::kSubmitForm:
      return "submit";
    case SendMethod::kClickLink:
      return "link";
    case SendMethod::kClickInput:
      break;
  }
  return "click";
}

// kName, and any value outside the enumerators, gives "name".
const char* FoundByText(FormFoundBy how) {
  switch (how) {
    case FormFoundBy::kId:
      return "id";
    case FormFoundBy::kPosition:
      return "position";
    case FormFoundBy::kName:
      break;
  }
  return "name";
}

ShownFormPage FormPageShown(const FormPageRecord& record, const CredentialMask& mask) {
  const FormPreview& p = record.preview;
  ShownFormPage shown;
  shown.file = record.file;
  shown.error = record.loadError;
  // With a load error, only file and error are set and every other field keeps its default.
  if (!shown.error.empty()) return shown;
  shown.stopped = p.stopped;
  for (const PageForm& form : p.forms) shown.forms.push_back(PageFormShown(form));
  if (p.lookup.form) {
    shown.form = PageFormShown(*p.lookup.form);
    shown.foundBy = FoundByText(p.lookup.foundBy);
  }
  // Copied even when a form was found, so it can be non-empty beside form.
  shown.notFound = p.lookup.reason;
  for (const ItemPreview& item : p.items) {
    shown.items.push_back(PageItemShown(item.item, item.matched, item.failure, mask));
  }
  // The sending item's matches hold the element that sends the form, or nothing when there is
  // none.
  if (p.sendingItem) {
    std::vector<ElementInfo> sentBy;
    if (p.sentBy) sentBy.push_back(*p.sentBy);
    shown.sendingItem = PageItemShown(*p.sendingItem, sentBy, {}, mask);
  }
  shown.method = MethodText(p.method);
  shown.notSent = mask(p.notSentReason);
  for (const SubmittedField& f : p.fields) {
    shown.fields.push_back(ShownField{mask(f.name), mask(f.value), f.file});
  }
  shown.fieldsNote = mask(p.fieldsNote);
  return shown;
}

// Nothing here is masked: the file, the charset and the read error are kept as recorded.
ShownPage PageShown(const PageRecord& page) {
  return ShownPage{page.file, page.bytes, page.charset.name,
                   CharsetSourceText(page.charset.source), page.readError};
}

ShownPiece PieceShown(const PieceReport& p, const CredentialMask& mask) {
  ShownPiece shown;
  shown.number = p.number;
  shown.piece = mask(p.piece);
  shown.pieceCharacters = Utf16Length(p.piece);
  for (const ScriptEvent& e : p.events) shown.calls.push_back(CallShown(e, mask));
  shown.kind = p.kind;
  shown.typeAnswer = p.typeAnswer;
  if (p.request) shown.request = RequestShown(*p.request, mask);
  // True only with no request, a kind of exactly "FORM" and a FormItems answer text.
  shown.formFromShownPage = !p.request && p.kind == "FORM" && p.formItemsText;
  if (p.formItems) shown.form = FormShown(p, mask);
  if (p.formPage) shown.formPage = FormPageShown(*p.formPage, mask);
  shown.resultUnknown = p.resultUnknown;
  if (p.page) shown.page = PageShown(*p.page);
  shown.judged = p.judged;
  // Compares the unmasked verdict, while the verdict field itself gets the masked text.
  shown.verdictIsOk = p.verdict == "OK";
  shown.verdict = mask(p.verdict);
  shown.errorText = mask(p.errorText);
  if (p.timeoutAnswer) shown.timeoutAnswer = *p.timeoutAnswer;
  shown.pauseCount = p.pauseCount;
  // Copied even when resultUnknown is set; the flag says whether the result may be shown.
  shown.result = p.result;
  shown.boxes = Masked(p.boxes, mask);
  return shown;
}

// The login and password appear only as "is stored" flags. A failure to load the scenario is
// masked together with its place.
void AddScenarioAndSettings(const CheckReport& r, const CredentialMask& mask, ReportModel& m) {
  m.argument = r.argument;
  m.path = r.path;
  m.found = r.found;
  m.encoding = ScenarioEncodingName(r.encoding);
  if (r.loadFailure) m.loadFailure = FailureShown(*r.loadFailure, mask, FailureText::kMasked);
  m.login = !r.login.empty();
  m.password = !r.password.empty();
  m.scenarioFolder = r.scenarioDirectory;
  m.runTimeLimitSeconds = r.runTimeLimitSeconds;
  m.settingsProblem = r.settingsProblem;
}

void AddFunctions(const CheckReport& r, const CredentialMask& mask, ReportModel& m) {
  for (const FunctionEntry& f : r.functions) {
    m.functions.push_back(ShownFunction{f.name, f.type, f.Defined(), NeedText(f.need)});
  }
  m.kind = r.kind;
  if (r.help) m.help = *r.help;
  // helpFailure is set only when there was a help call and that call failed.
  if (r.helpCall && r.helpCall->failure) {
    m.helpFailure = FailureShown(*r.helpCall->failure, mask, FailureText::kMasked);
  }
  // Built-in arrays cannot be assigned whole, so both limits are copied one by one.
  m.maxLength[0] = r.maxLength[0];
  m.maxLength[1] = r.maxLength[1];
}

ShownMessage MessageShown(const CheckReport& r, const CredentialMask& mask) {
  // Positional aggregate: the order here must follow the member order of ShownMessage. Of these
  // values, only the unsent rest is masked.
  return ShownMessage{r.phone,          r.phoneDefaulted, r.originalMessage,
                      r.messageDefaulted,  r.message,     !r.noTransliteration,
                      r.splitLongMessages, r.pieceLength,    mask(r.unsent)};
}

}  // namespace

ReportModel BuildReportModel(const CheckReport& r) {
  const CredentialMask mask(r.login, r.password);
  ReportModel m;
  AddScenarioAndSettings(r, mask, m);
  AddFunctions(r, mask, m);
  // The message section exists only when the text was cut into at least one piece.
  if (!r.pieces.empty()) m.message = MessageShown(r, mask);
  for (const PieceReport& p : r.pieces) m.pieces.push_back(PieceShown(p, mask));
  for (const WipedGlobal& g : r.wipedGlobals) {
    m.wipedGlobals.push_back(
        ShownWipedGlobal{g.name, mask(g.stored), mask(g.afterReload)});
  }
  m.problems = Masked(r.problems, mask);
  m.warnings = Masked(r.warnings, mask);
  m.exitStatus = r.ExitStatus();
  return m;
}

}  // namespace quorvel::check
