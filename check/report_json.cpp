/*
 * Turns a CheckReport into one indented JSON document. ReportJson builds a JsonReport, and its
 * Write puts together the header (scenario, settings and functions), the message when there are
 * pieces, one object per piece, the wiped globals and the problem and warning lists. Each private
 * helper builds one nested object from one record of the report. Texts that may carry a credential
 * go through the one CredentialMask made from the report's login and password. The JsonReport
 * holds only a reference to the report, so the report must outlive it.
 */
#include <nlohmann/json.hpp>

#include "browser/user_agent.h"
#include "check/check_report.h"
#include "check/credential_mask.h"
#include "check/report_words.h"
#include "support/percent_encoding.h"
#include "support/text_codec.h"

namespace quorvel::check {
namespace {

using nlohmann::json;

// Copies the texts into a JSON array in order; an empty vector gives [] rather than null, so a
// reader always finds a list.
json TextsJson(const std::vector<std::string>& texts) {
  json list = json::array();
  for (const std::string& t : texts) list.push_back(t);
  return list;
}

// The element's tag name goes under "tag"; its type, name and id are written without masking.
json ElementJson(const ElementInfo& e) {
  return {{"tag", e.tagName}, {"type", e.type}, {"name", e.name}, {"id", e.id}};
}

json PageFormJson(const PageForm& form) {
  return {{"position", form.position}, {"name", form.name}, {"id", form.id}};
}

// The report as one JSON document, with the credentials hidden as it goes.
class JsonReport {
 public:
  // The mask is built once here and reused for every text; the report is held by reference, not
  // copied.
  explicit JsonReport(const CheckReport& report)
      : r_(report), mask_(report.login, report.password) {}

  // The "pieces", "wipedGlobals", "problems" and "warnings" keys are always present, even when
  // empty, while "message" appears only when there are pieces. The default nlohmann::json object
  // keeps its keys sorted, so the dumped key order is alphabetical, not the order they are set
  // here.
  json Write() const {
    json j = HeaderJson();
    if (!r_.pieces.empty()) j["message"] = MessageJson();
    json pieces = json::array();
    for (const PieceReport& p : r_.pieces) pieces.push_back(PieceJson(p));
    j["pieces"] = pieces;
    json wiped = json::array();
    for (const WipedGlobal& g : r_.wipedGlobals) {
      // The stored value and the value after the reload are both masked; the global's name is not.
      wiped.push_back(
          {{"name", g.name}, {"stored", mask_(g.stored)}, {"afterReload", mask_(g.afterReload)}});
    }
    j["wipedGlobals"] = wiped;
    j["problems"] = TextsJson(mask_(r_.problems));
    j["warnings"] = TextsJson(mask_(r_.warnings));
    // True exactly when there are no problems, whatever the number of warnings.
    j["complete"] = r_.problems.empty();
    j["exitStatus"] = r_.ExitStatus();
    return j;
  }

 private:
  // JSON has no undefined, so undefined becomes {"undefined": true} to stay apart from null. An
  // object becomes {"object": text}. Strings and object texts are masked, booleans and int32
  // numbers keep their JSON types, and every other alternative is read with std::get<double>.
  json ValueJson(const ScriptValue& value) const {
    if (std::holds_alternative<std::string>(value)) return mask_(std::get<std::string>(value));
    if (std::holds_alternative<ScriptNull>(value)) return nullptr;
    if (std::holds_alternative<ScriptUndefined>(value)) {
      return json::object({{"undefined", true}});
    }
    if (std::holds_alternative<ScriptObject>(value)) {
      return json::object({{"object", mask_(std::get<ScriptObject>(value).text)}});
    }
    if (std::holds_alternative<bool>(value)) return std::get<bool>(value);
    if (std::holds_alternative<int32_t>(value)) return std::get<int32_t>(value);
    return std::get<double>(value);
  }

  // The file name and line are written as recorded; only the description is masked, and this holds
  // for the failure of a load as well.
  json FailureJson(const ScriptFailure& f) const {
    return {{"message", mask_(f.description)},
            {"file", f.fileName},
            {"line", f.line},
            {"kind", FailureKindText(f.kind)}};
  }

  // A load event carries only "load" and, if it failed, "failure". A function call always carries
  // "function" and "arguments" (possibly []), and carries "answer" only when there is one. An
  // argument that IsPageTextArgument accepts is written as {"pageTextCharacters": n}, with n its
  // Utf16Length, instead of the whole page.
  json CallJson(const ScriptEvent& e) const {
    json j;
    if (e.kind == ScriptEvent::Kind::kLoad) {
      j["load"] = e.name;
    } else {
      j["function"] = e.name;
      json args = json::array();
      for (const ScriptValue& a : e.arguments) {
        args.push_back(
            IsPageTextArgument(e, a)
                ? json::object({{"pageTextCharacters", Utf16Length(std::get<std::string>(a))}})
                : ValueJson(a));
      }
      j["arguments"] = args;
      if (e.answer) j["answer"] = ValueJson(*e.answer);
    }
    if (e.failure) j["failure"] = FailureJson(*e.failure);
    return j;
  }

  json RequestJson(const RequestRecord& q) const {
    json headers = json::array();
    for (const auto& [name, value] : q.headerLines) {
      // Header names are masked as plain text, and values go through HeaderValue, which is given
      // the header's name.
      headers.push_back({{"name", mask_(name)}, {"value", mask_.HeaderValue(name, value)}});
    }
    json j = {{"method", q.method},
              {"address", mask_(q.loadedAddress)},
              {"addressFromBrowser", q.addressFromBrowser},
              {"headers", headers},
              {"userAgent", kUserAgent}};
    // The body keys appear only for a method that is exactly "POST"; "bodyHex" is the hex of the
    // masked bytes.
    if (q.method == "POST") {
      j["body"] = mask_(q.body);
      j["bodyCharset"] = q.bodyCharset;
      j["bodyHex"] = HexBytes(mask_(q.bodyBytes));
    }
    return j;
  }

  // Needs p.formItems to be set, since it is dereferenced unchecked; PieceJson calls this only
  // when it is. A missing FormItems answer text is written as "".
  json FormJson(const PieceReport& p) const {
    const FormPlan& f = *p.formItems;
    json items = json::array();
    for (const FieldFill& row : f.items) {
      items.push_back({{"number", row.number},
                       {"tag", row.rule.tag},
                       {"type", row.rule.type},
                       {"namePattern", row.rule.namePattern},
                       {"value", mask_(row.rule.value)},
                       {"sendsForm", row.sendsForm}});
    }
    // Among the form and its items, only the answer text, the item values and the problem and
    // warning texts are masked.
    return {{"text", mask_(p.formItemsText.value_or(std::string()))},
            {"form", f.formName},
            {"itemCount", f.itemCount},
            {"submitItem", f.submitItem},
            {"mode", f.mode},
            {"submitsItself", f.submitsItself},
            {"items", items},
            {"sent", p.formSent},
            {"problems", TextsJson(mask_(f.problems))},
            {"warnings", TextsJson(mask_(f.warnings))}};
  }

  // The "failure" key appears only when the failure text is non-empty; "matches" is [] when the
  // item matched nothing.
  json PageItemJson(const FieldFill& item, const std::vector<ElementInfo>& matched,
                    const std::string& failure) const {
    json matches = json::array();
    for (const ElementInfo& e : matched) matches.push_back(ElementJson(e));
    json j = {{"number", item.number},
              {"tag", item.rule.tag},
              {"type", item.rule.type},
              {"namePattern", item.rule.namePattern},
              {"matches", matches}};
    if (!failure.empty()) j["failure"] = mask_(failure);
    return j;
  }

  // A load error gives an object with only "file" and "error". Otherwise "form" is always present:
  // it is null when the lookup found no form, and in that case "notFound" follows only if a reason
  // was given.
  json FormPageJson(const FormPageRecord& record) const {
    const FormPreview& f = record.preview;
    json j = {{"file", record.file}};
    if (!record.loadError.empty()) {
      j["error"] = record.loadError;
      return j;
    }
    if (!f.stopped.empty()) j["stopped"] = f.stopped;
    json forms = json::array();
    for (const PageForm& form : f.forms) forms.push_back(PageFormJson(form));
    j["forms"] = forms;
    j["form"] = nullptr;
    if (f.lookup.form) {
      j["form"] = PageFormJson(*f.lookup.form);
      j["form"]["foundBy"] = FoundByText(f.lookup.foundBy);
    } else if (!f.lookup.reason.empty()) {
      j["notFound"] = f.lookup.reason;
    }
    json items = json::array();
    for (const ItemPreview& item : f.items) {
      items.push_back(PageItemJson(item.item, item.matched, item.failure));
    }
    j["items"] = items;
    // The sending item's matches come from SentByList, and an empty failure is passed so that it
    // never has a "failure" key.
    j["sendingItem"] =
        f.sendingItem ? PageItemJson(*f.sendingItem, SentByList(f), {}) : json(nullptr);
    j["method"] = SendMethodText(f.method);
    // Written only together with a sending item; without one it is null even if f.sentBy is set.
    j["sentBy"] = f.sendingItem && f.sentBy ? ElementJson(*f.sentBy) : json(nullptr);
    if (!f.notSentReason.empty()) j["notSent"] = mask_(f.notSentReason);
    json fields = json::array();
    for (const SubmittedField& field : f.fields) {
      fields.push_back(
          {{"name", mask_(field.name)}, {"value", mask_(field.value)}, {"file", field.file}});
    }
    j["fields"] = fields;
    if (!f.fieldsNote.empty()) j["fieldsNote"] = mask_(f.fieldsNote);
    return j;
  }

  // Optional sections (request, formItems, formPage, page, timeoutAnswer) appear only when the
  // piece has them, and "verdict" appears only when the page was judged.
  json PieceJson(const PieceReport& p) const {
    json jp;
    jp["number"] = p.number;
    jp["piece"] = mask_(p.piece);
    json calls = json::array();
    for (const ScriptEvent& e : p.events) calls.push_back(CallJson(e));
    jp["calls"] = calls;
    jp["kind"] = p.kind;
    if (p.request) jp["request"] = RequestJson(*p.request);
    if (p.formItems) jp["formItems"] = FormJson(p);
    if (p.formPage) jp["formPage"] = FormPageJson(*p.formPage);
    if (p.page) {
      jp["page"] = {{"file", p.page->file},
                    {"bytes", p.page->bytes},
                    {"charset", p.page->charset.name},
                    {"charsetFrom", CharsetSourceText(p.page->charset.source)}};
      if (!p.page->readError.empty()) jp["page"]["error"] = p.page->readError;
    }
    jp["judged"] = p.judged;
    if (p.judged) jp["verdict"] = mask_(p.verdict);
    jp["errorText"] = mask_(p.errorText);
    if (p.timeoutAnswer) jp["timeoutAnswer"] = *p.timeoutAnswer;
    jp["pauseCount"] = p.pauseCount;
    // A form sent without its page having been seen has no result yet.
    jp["result"] = p.resultUnknown ? json(nullptr) : json(p.result);
    jp["resultUnknown"] = p.resultUnknown;
    jp["boxes"] = TextsJson(mask_(p.boxes));
    return jp;
  }

  // The login and password appear only as booleans that say whether each is stored, never as their
  // values. Functions form an object keyed by name, so a later entry with the same name replaces
  // an earlier one.
  json HeaderJson() const {
    json j;
    j["scenario"] = {{"argument", r_.argument},
                     {"path", r_.path},
                     {"found", r_.found},
                     {"encoding", ScenarioEncodingName(r_.encoding)}};
    if (r_.loadFailure) j["scenario"]["loadFailure"] = FailureJson(*r_.loadFailure);
    j["settings"] = {{"login", !r_.login.empty()},
                     {"password", !r_.password.empty()},
                     {"scenarioFolder", r_.scenarioDirectory},
                     {"runTimeLimitSeconds", r_.runTimeLimitSeconds}};
    if (!r_.settingsProblem.empty()) j["settings"]["problem"] = r_.settingsProblem;
    json functions = json::object();
    for (const FunctionEntry& f : r_.functions) {
      functions[f.name] = {{"type", f.type}, {"defined", f.Defined()}, {"need", NeedText(f.need)}};
    }
    j["functions"] = functions;
    j["kind"] = r_.kind;
    if (r_.help) j["help"] = *r_.help;
    if (r_.helpCall && r_.helpCall->failure) j["helpFailure"] = FailureJson(*r_.helpCall->failure);
    // Index 0 is the limit with transliteration and index 1 the limit as typed.
    j["maxLength"] = {{"transliterated", r_.maxLength[0]}, {"asTyped", r_.maxLength[1]}};
    return j;
  }

  // Called only when there are pieces; among these fields only the unsent rest is masked.
  json MessageJson() const {
    return {{"phone", r_.phone},
            {"phoneIsExample", r_.phoneDefaulted},
            {"given", r_.originalMessage},
            {"messageIsExample", r_.messageDefaulted},
            {"cut", r_.message},
            {"transliterated", !r_.noTransliteration},
            {"split", r_.splitLongMessages},
            {"pieceLength", r_.pieceLength},
            {"unsent", mask_(r_.unsent)}};
  }

  const CheckReport& r_;
  const CredentialMask mask_;
};

}  // namespace

std::string ReportJson(const CheckReport& report) {
  // Indents by two spaces and keeps non-ASCII as UTF-8 (ensure_ascii false). With the replace
  // handler, invalid UTF-8 becomes U+FFFD instead of throwing. A final newline ends the output.
  return JsonReport(report).Write().dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace quorvel::check
