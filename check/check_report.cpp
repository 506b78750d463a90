/*
 * Writes a check's report as readable text or as one JSON document. Each public entry point first
 * builds a ReportModel from the CheckReport with BuildReportModel and then lays out that model.
 * Text goes through TextReport, whose methods append lines to one buffer in a fixed order: header,
 * message, each piece, ending. JSON goes through small builders, one per model part, joined in
 * ReportJson. CredentialMask, defined here, replaces the stored login and password in any text it
 * is given with placeholders.
 */
#include "check/check_report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "browser/user_agent.h"
#include "check/report_model.h"
#include "support/percent_encoding.h"
#include "support/text_codec.h"
#include "support/text_utils.h"

namespace quorvel::check {
namespace {

using nlohmann::json;

}  // namespace

// Empty login or password is never masked. Equal lengths keep their order under stable_sort, so
// when both have the same length the password is handled first. Each secret is registered with
// secrets_ and also kept for plain replacement, together with its percent-encoded form when
// encoding changes it, for example when it has a space.
CredentialMask::CredentialMask(const std::string& login, const std::string& password) {
  // The longer first, so that one that contains the other is hidden whole; the password wins.
  std::vector<std::pair<std::string, std::string>> secrets;
  if (!password.empty()) secrets.emplace_back(password, "<password>");
  if (!login.empty()) secrets.emplace_back(login, "<login>");
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [secret, shown] : secrets) {
    secrets_.Add(secret, shown);
    replacements_.emplace_back(secret, shown);
    std::string encoded = PercentEncode(secret, kUriComponentUnreserved);
    if (encoded != secret) replacements_.emplace_back(encoded, shown);
  }
}

// secrets_ is applied first. The plain replacements then run in the constructor's order, longest
// secret first, each form after its raw one.
std::string CredentialMask::operator()(const std::string& text) const {
  // The check runs with the user's stored settings, so its report, which people paste into
  // questions and bug reports, hides them as the run log does.
  std::string out = secrets_.Apply(text);
  for (const auto& [secret, shown] : replacements_) out = ReplaceAll(out, secret, shown);
  return out;
}

// For a header that IsCredentialsHeader accepts, MaskCredentialsValue first turns the value into
// "<credentials>" text. Every header value, credentials or not, then goes through the login and
// password masking.
std::string CredentialMask::HeaderValue(const std::string& name, const std::string& value) const {
  return (*this)(IsCredentialsHeader(name) ? MaskCredentialsValue(value, "<credentials>") : value);
}

// ---------------------------------------------------------------------------------------------
// The text

namespace {

// A text on one line, with its line breaks and other control characters made visible.
std::string OneLine(const std::string& text) {
  // Bytes from 0x20 up, including UTF-8 lead and continuation bytes, are copied unchanged, so
  // non-ASCII text survives. Only bytes below 0x20 are escaped, for example 0x1B as "\x1B".
  std::string out;
  for (unsigned char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < ' ') {
      // Eight bytes hold "\xHH" and its terminating zero.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Quoted(const std::string& text) { return "\"" + OneLine(text) + "\""; }

std::string Padded(std::string text, size_t width) {
  // Widths count characters, and texts here are UTF-8.
  size_t characters = 0;
  // A byte counts as a character unless it is a UTF-8 continuation byte (10xxxxxx), so a 6-letter
  // Cyrillic word of 12 bytes counts as 6. A text already wider than width is returned whole, not
  // cut, and shifts the columns after it.
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  if (characters < width) text.append(width - characters, ' ');
  return text;
}

std::string PauseText(int32_t count) {
  // Each count is 60 ms, widened to 64 bits before multiplying, so count 5 gives "pause 300 ms".
  // Zero and negative counts mean no pause.
  if (count <= 0) return "no pause";
  return "pause " + std::to_string(int64_t{count} * 60) + " ms";
}

std::string ResultText(int32_t result) {
  // Only 200 and 0 have a meaning here; any other result, -1 included, is shown as not judged.
  if (result == 200) return "200 (sent)";
  if (result == 0) return "0 (not sent: the page was judged a failure)";
  return std::to_string(result) + " (no page judged)";
}

// A value as the scenario received or answered it, written as in JavaScript.
std::string ValueText(const ShownValue& value) {
  // Texts and object descriptions are quoted on one line. A kScalar falls through to its text
  // unquoted, as a number or boolean is written in JavaScript.
  switch (value.kind) {
    case ShownValue::Kind::kText:
      return Quoted(value.text);
    case ShownValue::Kind::kNull:
      return "null";
    case ShownValue::Kind::kUndefined:
      return "undefined";
    case ShownValue::Kind::kObject:
      return "[object: " + Quoted(value.text) + "]";
    case ShownValue::Kind::kPageText:
      return "<page text, " + std::to_string(value.pageTextCharacters) + " characters>";
    case ShownValue::Kind::kScalar:
      break;
  }
  return value.text;
}

std::string CallText(const ShownCall& call) {
  // A load event shows no name or arguments, only the failure text when loading failed.
  if (call.load) {
    return "(the file is loaded" + (call.failure ? ": " + call.failure->text : std::string()) + ")";
  }
  std::string line = call.name + "(";
  for (size_t i = 0; i < call.arguments.size(); ++i) {
    if (i > 0) line += ", ";
    line += ValueText(call.arguments[i]);
  }
  line += ")";
  if (call.answer) line += " -> " + ValueText(*call.answer);
  if (call.failure) line += " failed: " + call.failure->text;
  return line;
}

// The report's text, line by line.
class TextReport {
 public:
  // Keeps a reference, so the model must outlive the TextReport. Write is meant to run once,
  // because out_ only grows and a second call would append the whole report again.
  explicit TextReport(const ReportModel& model) : m_(model) {}

  std::string Write() {
    WriteHeader();
    WriteMessage();
    for (const ShownPiece& p : m_.pieces) WritePiece(p);
    WriteEnding();
    return out_;
  }

 private:
  void Line(const std::string& text) { out_ += text + "\n"; }

  // The stored login and password are shown only as a placeholder or "none", never as their
  // values.
  void WriteHeader() {
    Line("Scenario: " + m_.path + (m_.found ? "" : " (not found)"));
    if (m_.found) Line("Encoding: " + m_.encoding);
    Line("Stored login: " + std::string(m_.login ? "<login>" : "none") +
         ", password: " + (m_.password ? "<password>" : "none") +
         ", scenario folder: " + (m_.scenarioFolder.empty() ? "none" : m_.scenarioFolder));
    if (m_.functions.empty()) return;
    Line("");
    Line("Functions" + (m_.kind.empty() ? std::string(":") : " (" + m_.kind + " requests):"));
    for (const ShownFunction& f : m_.functions) {
      // The status column reads "defined", "MISSING" when the name's type is "undefined", or the
      // type itself, such as "number" for a name bound to something other than a function.
      Line("  " + Padded(f.name, 12) +
           Padded(f.defined               ? "defined"
                  : f.type == "undefined" ? "MISSING"
                                          : f.type,
                  11) +
           f.need);
    }
    Line("");
    if (m_.help) {
      Line("Help:");
      // A help text holding the two characters backslash and n is split there into separate lines.
      for (const std::string& l : SplitLines(ReplaceAll(*m_.help, "\\n", "\n"))) Line("  " + l);
    } else {
      Line("Help: none");
    }
    // maxLength[0] is the limit with transliteration and maxLength[1] the limit without it.
    Line("MaxLength: " + std::to_string(m_.maxLength[0]) + " with transliteration, " +
         std::to_string(m_.maxLength[1]) + " without (-T)");
  }

  void WriteMessage() {
    if (!m_.message) return;
    const ShownMessage& message = *m_.message;
    Line("");
    Line("Message:");
    // The scenario receives the phone without one leading '+', so "+123" is shown as getting
    // "123".
    std::string phone = message.phone[0] == '+' ? message.phone.substr(1) : message.phone;
    Line("  phone: " + message.phone + (message.phoneIsExample ? " (an example)" : "") +
         "; the scenario gets " + phone);
    Line("  as given: " + Quoted(Trim(message.given)) +
         (message.messageIsExample ? " (an example)" : ""));
    if (message.transliterated) {
      Line("  transliterated: " + Quoted(Trim(message.cut)) + " (-T sends it as given)");
    }
    Line("  pieces of at most " + std::to_string(message.pieceLength) + " characters; " +
         (message.split ? "-B: every piece is sent" : "without -B only the first is sent"));
  }

  void WritePiece(const ShownPiece& p) {
    Line("");
    Line("Piece " + std::to_string(p.number) + ": " + Quoted(p.piece) + " (" +
         std::to_string(p.pieceCharacters) + " characters)");
    Line("  Calls, in order:");
    for (const ShownCall& call : p.calls) Line("    " + CallText(call));
    if (!p.kind.empty()) {
      // Any kind other than GET or FORM is described as posting the Data body.
      std::string what = p.kind == "GET"    ? "load the address"
                         : p.kind == "FORM" ? "load the address, then fill in and send a form"
                                            : "post the Data body to the address";
      Line("  Kind: " + p.kind +
           (p.typeAnswer == p.kind ? "" : " (TypeRequest answered " + Quoted(p.typeAnswer) + ")") +
           ": " + what);
    }
    // A piece shows either its request or, for a form taken from the page already shown, a note,
    // and possibly neither.
    if (p.request) {
      WriteRequest(*p.request);
    } else if (p.formFromShownPage) {
      Line("  Request: none; the form is taken from the page already shown");
    }
    if (p.form) WriteForm(*p.form);
    if (p.formPage) WriteFormPage(*p.formPage);
    WriteVerdict(p);
  }

  static std::string FormText(const ShownPageForm& form) {
    // For example: "#2 (name "login", no id)".
    return "#" + std::to_string(form.position) + " (" +
           (form.name.empty() ? "no name" : "name " + Quoted(form.name)) +
           (form.id.empty() ? ", no id" : ", id " + Quoted(form.id)) + ")";
  }

  static std::string ElementText(const ShownElement& e) {
    std::string text = e.tag + (e.type.empty() ? "" : " " + e.type) + " " + Quoted(e.name);
    return e.id.empty() ? text : text + " (id " + Quoted(e.id) + ")";
  }

  static std::string MatchesText(const ShownPageItem& item) {
    if (item.matches.empty()) return "matches nothing";
    std::string text;
    for (const ShownElement& e : item.matches) text += (text.empty() ? "" : ", ") + ElementText(e);
    return text;
  }

  static std::string RuleText(const ShownPageItem& item) {
    return item.tag + (item.type.empty() ? "" : " " + item.type) + " " + Quoted(item.namePattern);
  }

  void WriteFormPage(const ShownFormPage& f) {
    Line("  Form page: " + f.file);
    // Line returns void, so each early return writes its one line and ends the form page. The
    // order is: cannot be shown, stopped, no form found.
    if (!f.error.empty()) return Line("    cannot be shown: " + f.error);
    if (!f.stopped.empty()) return Line("    " + f.stopped);
    std::string forms;
    for (const ShownPageForm& form : f.forms) forms += (forms.empty() ? "" : ", ") + FormText(form);
    Line("    forms of the page: " + (forms.empty() ? std::string("none") : forms));
    if (!f.form) return Line("    the FORM line finds no form: " + f.notFound);
    Line("    the FORM line finds form " + FormText(*f.form) + " by its " + f.foundBy);
    for (const ShownPageItem& item : f.items) {
      Line("    item " + Padded(std::to_string(item.number), 3) + RuleText(item) + ": " +
           MatchesText(item) +
           (item.failure.empty() ? "" : "; setting it failed: " + item.failure));
    }
    if (f.sendingItem) {
      // Mode submit submits the form itself: the element found is only where that happens.
      const std::string element = MatchesText(*f.sendingItem);
      // A send that did not happen overrides the method. Otherwise submit, link and any other
      // method are each described on the element the sending item matched.
      std::string how = !f.notSent.empty()     ? "nothing"
                        : f.method == "submit" ? "the form's own submit, at " + element
                        : f.method == "link"   ? "a click on the link " + element
                                               : "a click on " + element;
      Line("    sent by item " + std::to_string(f.sendingItem->number) + " (" +
           RuleText(*f.sendingItem) + ", " + f.method + "): " + how);
    }
    if (!f.notSent.empty()) return Line("    NOT sent: " + f.notSent);
    // A link sends no form fields, so the field list is left out.
    if (f.method == "link") return Line("    a link sends none of the form's fields");
    Line(std::string("    the send carries, in order") +
         (f.fieldsNote.empty() ? "" : " (" + f.fieldsNote + ")") + ":" +
         (f.fields.empty() ? " no field" : ""));
    for (const ShownField& field : f.fields) {
      Line("      " + field.name + " = " + (field.file ? "file " : "") + Quoted(field.value));
    }
  }

  void WriteRequest(const ShownRequest& q) {
    // When the address comes from the browser, the model's address is not printed, only a note.
    Line("  Request: " + q.method + " " +
         (q.addressFromBrowser ? "(the address the browser shows)" : q.address));
    for (const auto& [name, value] : q.headers) {
      Line("    " + name + ": " + value);
    }
    // The User-Agent line is added from kUserAgent rather than from the model's headers.
    Line("    User-Agent: " + std::string(kUserAgent) + "   (every request)");
    if (q.post) {
      Line("  Body (" + std::to_string(q.bodyBytes) + " bytes in " + q.bodyCharset +
           "): " + Quoted(q.body));
      // The hex bytes are printed only when the body is not plain ASCII.
      if (!q.bodyIsPlainAscii) Line("    bytes: " + q.bodyHex);
    }
  }

  void WriteForm(const ShownForm& f) {
    Line("  Form " + Quoted(f.form) + ", " + std::to_string(f.itemCount) + " items; SUBMIT " +
         Quoted(f.submitLine) + ": item " + std::to_string(f.submitItem) + " " +
         (f.submitsItself ? "submits the form itself" : "is clicked"));
    if (!f.items.empty()) {
      Line("    " + Padded("#", 4) + Padded("tag", 10) + Padded("type", 10) +
           Padded("name pattern", 18) + "value");
      for (const ShownFormItem& row : f.items) {
        Line("    " + Padded(std::to_string(row.number), 4) + Padded(row.tag, 10) +
             Padded(row.type, 10) + Padded(row.namePattern, 18) +
             (row.sendsForm ? "(sends the form)" : Quoted(row.value)));
      }
    }
    // There are three outcomes: not sent (-1), sent and checked on the saved page, or sent but
    // unconfirmed without --form-page.
    Line(std::string("  The form is ") +
         (!f.sent           ? "NOT sent: the send ends with result -1"
          : f.checkedOnPage ? "sent"
                            : "sent (if the page has it: --form-page FILE shows what it finds)"));
  }

  // The verdict cases are tried in order: judged page, unknown result, result 200 with no page,
  // then a failure before any page. The failure message is the same fixed prefix, a CR LF, and the
  // piece's error text.
  void WriteVerdict(const ShownPiece& p) {
    if (p.page) {
      if (!p.page->error.empty()) {
        Line("  Page: " + p.page->file + " cannot be read: " + p.page->error);
      } else {
        Line("  Page: " + p.page->file + " (" + std::to_string(p.page->bytes) + " bytes, " +
             p.page->charset + ", " + p.page->charsetFrom + ")");
      }
    }
    if (p.judged) {
      if (p.verdictIsOk) {
        Line("  Verdict: \"OK\": sent");
      } else {
        Line("  Verdict: " + Quoted(p.verdict) + ": not sent; quorvel reports " +
             Quoted(std::string("Ошибка отправки сообщения!") + "\r\n" + p.errorText));
      }
    } else if (p.resultUnknown) {
      Line("  Verdict: not judged; whether the form is sent at all depends on its page");
    } else if (p.result == 200) {
      Line(
          "  Verdict: not judged (give the answer page with --page); the send is taken as accepted "
          "below");
    } else if (!p.errorText.empty()) {
      // The send failed before any page: a body that cannot be sent, a form plan refused.
      Line("  Not sent: quorvel reports " +
           Quoted(std::string("Ошибка отправки сообщения!") + "\r\n" + p.errorText));
    }
    // The timeout line shows the result passed to Timeout, its answer and the pause it asks for.
    if (p.timeoutAnswer) {
      Line("  Timeout(" + std::to_string(p.result) + ") -> " + Quoted(*p.timeoutAnswer) + ": " +
           PauseText(p.pauseCount));
    }
    Line("  Result: " + (p.resultUnknown ? std::string("unknown until the form's page is given "
                                                       "(--form-page FILE)")
                                         : ResultText(p.result)));
    for (const std::string& box : p.boxes) Line("  quorvel shows: " + Quoted(box));
  }

  // Warnings never stop "Complete": only an empty problem list gives it.
  void WriteEnding() {
    if (m_.message && !m_.message->unsent.empty()) {
      Line("");
      Line("Not sent: " + Quoted(m_.message->unsent));
    }
    Line("");
    if (!m_.problems.empty()) {
      Line("Problems:");
      for (const std::string& p : m_.problems) Line("  - " + p);
    }
    if (!m_.warnings.empty()) {
      Line("Warnings:");
      for (const std::string& w : m_.warnings) Line("  - " + w);
    }
    if (m_.problems.empty()) {
      Line("Complete" + (m_.kind.empty() ? std::string() : " for " + m_.kind + " requests") + "; " +
           std::to_string(m_.warnings.size()) + " warning(s).");
    } else {
      Line(std::to_string(m_.problems.size()) + " problem(s), " +
           std::to_string(m_.warnings.size()) + " warning(s).");
    }
  }

  const ReportModel& m_;
  std::string out_;
};

// ---------------------------------------------------------------------------------------------
// The JSON document

json ValueJson(const ShownValue& value) {
  // JSON has no undefined, so undefined, objects and page texts become small marker objects. Null
  // becomes JSON null and texts stay strings.
  switch (value.kind) {
    case ShownValue::Kind::kText:
      return value.text;
    case ShownValue::Kind::kNull:
      return nullptr;
    case ShownValue::Kind::kUndefined:
      return json::object({{"undefined", true}});
    case ShownValue::Kind::kObject:
      return json::object({{"object", value.text}});
    case ShownValue::Kind::kPageText:
      return json::object({{"pageTextCharacters", value.pageTextCharacters}});
    case ShownValue::Kind::kScalar:
      break;
  }
  // A scalar is written as bool or int32_t when it holds one; anything else is read as a double.
  if (std::holds_alternative<bool>(value.value)) return std::get<bool>(value.value);
  if (std::holds_alternative<int32_t>(value.value)) return std::get<int32_t>(value.value);
  return std::get<double>(value.value);
}

json FailureJson(const ShownFailure& f) {
  return {{"message", f.message}, {"file", f.file}, {"line", f.line}, {"kind", f.kind}};
}

// Load events carry the key "load", and calls carry "function" and an "arguments" array that is
// present even when empty. Either kind may also carry "failure".
json CallJson(const ShownCall& call) {
  json j;
  if (call.load) {
    j["load"] = call.name;
  } else {
    j["function"] = call.name;
    json args = json::array();
    for (const ShownValue& a : call.arguments) args.push_back(ValueJson(a));
    j["arguments"] = args;
    if (call.answer) j["answer"] = ValueJson(*call.answer);
  }
  if (call.failure) j["failure"] = FailureJson(*call.failure);
  return j;
}

json TextsJson(const std::vector<std::string>& texts) {
  json list = json::array();
  for (const std::string& t : texts) list.push_back(t);
  return list;
}

// Headers stay an array of name/value pairs, so their order and any repeated names are kept.
// userAgent is always present. The body fields appear only for a post, and bodyHex is always among
// them, unlike the text report.
json RequestJson(const ShownRequest& q) {
  json headers = json::array();
  for (const auto& [name, value] : q.headers) headers.push_back({{"name", name}, {"value", value}});
  json j = {{"method", q.method},
            {"address", q.address},
            {"addressFromBrowser", q.addressFromBrowser},
            {"headers", headers},
            {"userAgent", kUserAgent}};
  if (q.post) {
    j["body"] = q.body;
    j["bodyCharset"] = q.bodyCharset;
    j["bodyHex"] = q.bodyHex;
  }
  return j;
}

json FormJson(const ShownForm& f) {
  json items = json::array();
  for (const ShownFormItem& row : f.items) {
    items.push_back({{"number", row.number},
                     {"tag", row.tag},
                     {"type", row.type},
                     {"namePattern", row.namePattern},
                     {"value", row.value},
                     {"sendsForm", row.sendsForm}});
  }
  // Unlike the text report, this carries the form's own problems and warnings and its mode.
  return {{"text", f.text},
          {"form", f.form},
          {"itemCount", f.itemCount},
          {"submitItem", f.submitItem},
          {"mode", f.mode},
          {"submitsItself", f.submitsItself},
          {"items", items},
          {"sent", f.sent},
          {"problems", TextsJson(f.problems)},
          {"warnings", TextsJson(f.warnings)}};
}

json ElementJson(const ShownElement& e) {
  return {{"tag", e.tag}, {"type", e.type}, {"name", e.name}, {"id", e.id}};
}

json PageFormJson(const ShownPageForm& form) {
  return {{"position", form.position}, {"name", form.name}, {"id", form.id}};
}

json PageItemJson(const ShownPageItem& item) {
  json matches = json::array();
  for (const ShownElement& e : item.matches) matches.push_back(ElementJson(e));
  json j = {{"number", item.number},
            {"tag", item.tag},
            {"type", item.type},
            {"namePattern", item.namePattern},
            {"matches", matches}};
  if (!item.failure.empty()) j["failure"] = item.failure;
  return j;
}

json FormPageJson(const ShownFormPage& f) {
  // A form page that cannot be shown carries only file and error.
  json j = {{"file", f.file}};
  if (!f.error.empty()) {
    j["error"] = f.error;
    return j;
  }
  if (!f.stopped.empty()) j["stopped"] = f.stopped;
  json forms = json::array();
  for (const ShownPageForm& form : f.forms) forms.push_back(PageFormJson(form));
  j["forms"] = forms;
  // "form" is null unless a form was found, and then it also carries foundBy; notFound is added
  // only when it has text.
  j["form"] = nullptr;
  if (f.form) {
    j["form"] = PageFormJson(*f.form);
    j["form"]["foundBy"] = f.foundBy;
  } else if (!f.notFound.empty()) {
    j["notFound"] = f.notFound;
  }
  json items = json::array();
  for (const ShownPageItem& item : f.items) items.push_back(PageItemJson(item));
  j["items"] = items;
  j["sendingItem"] = f.sendingItem ? PageItemJson(*f.sendingItem) : json(nullptr);
  j["method"] = f.method;
  // sentBy is the first element the sending item matched, or null when there is no sending item or
  // it matched nothing.
  j["sentBy"] = f.sendingItem && !f.sendingItem->matches.empty()
                    ? ElementJson(f.sendingItem->matches.front())
                    : json(nullptr);
  if (!f.notSent.empty()) j["notSent"] = f.notSent;
  json fields = json::array();
  for (const ShownField& field : f.fields) {
    fields.push_back({{"name", field.name}, {"value", field.value}, {"file", field.file}});
  }
  j["fields"] = fields;
  if (!f.fieldsNote.empty()) j["fieldsNote"] = f.fieldsNote;
  return j;
}

json PieceJson(const ShownPiece& p) {
  json jp;
  jp["number"] = p.number;
  jp["piece"] = p.piece;
  json calls = json::array();
  for (const ShownCall& call : p.calls) calls.push_back(CallJson(call));
  jp["calls"] = calls;
  jp["kind"] = p.kind;
  if (p.request) jp["request"] = RequestJson(*p.request);
  if (p.form) jp["formItems"] = FormJson(*p.form);
  if (p.formPage) jp["formPage"] = FormPageJson(*p.formPage);
  if (p.page) {
    // The page entry keeps bytes and charset even when it has an error.
    jp["page"] = {{"file", p.page->file},
                  {"bytes", p.page->bytes},
                  {"charset", p.page->charset},
                  {"charsetFrom", p.page->charsetFrom}};
    if (!p.page->error.empty()) jp["page"]["error"] = p.page->error;
  }
  jp["judged"] = p.judged;
  if (p.judged) jp["verdict"] = p.verdict;
  jp["errorText"] = p.errorText;
  if (p.timeoutAnswer) jp["timeoutAnswer"] = *p.timeoutAnswer;
  jp["pauseCount"] = p.pauseCount;
  // A form sent without its page having been seen has no result yet.
  jp["result"] = p.resultUnknown ? json(nullptr) : json(p.result);
  jp["resultUnknown"] = p.resultUnknown;
  jp["boxes"] = TextsJson(p.boxes);
  return jp;
}

json HeaderJson(const ReportModel& m) {
  json j;
  j["scenario"] = {
      {"argument", m.argument}, {"path", m.path}, {"found", m.found}, {"encoding", m.encoding}};
  if (m.loadFailure) j["scenario"]["loadFailure"] = FailureJson(*m.loadFailure);
  j["settings"] = {{"login", m.login},
                   {"password", m.password},
                   {"scenarioFolder", m.scenarioFolder},
                   {"runTimeLimitSeconds", m.runTimeLimitSeconds}};
  if (!m.settingsProblem.empty()) j["settings"]["problem"] = m.settingsProblem;
  json functions = json::object();
  for (const ShownFunction& f : m.functions) {
    // Functions form an object keyed by name, so a later entry with the same name replaces an
    // earlier one.
    functions[f.name] = {{"type", f.type}, {"defined", f.defined}, {"need", f.need}};
  }
  j["functions"] = functions;
  j["kind"] = m.kind;
  if (m.help) j["help"] = *m.help;
  if (m.helpFailure) j["helpFailure"] = FailureJson(*m.helpFailure);
  // transliterated is maxLength[0] and asTyped is maxLength[1], as in the text report.
  j["maxLength"] = {{"transliterated", m.maxLength[0]}, {"asTyped", m.maxLength[1]}};
  return j;
}

json MessageJson(const ShownMessage& message) {
  return {{"phone", message.phone},  {"phoneIsExample", message.phoneIsExample},
          {"given", message.given},  {"messageIsExample", message.messageIsExample},
          {"cut", message.cut},      {"transliterated", message.transliterated},
          {"split", message.split},  {"pieceLength", message.pieceLength},
          {"unsent", message.unsent}};
}

}  // namespace

std::string ReportText(const CheckReport& report) {
  // The model is rebuilt on each call; ReportText and ReportJson share nothing but
  // BuildReportModel.
  ReportModel model = BuildReportModel(report);
  return TextReport(model).Write();
}

std::string ReportJson(const CheckReport& report) {
  ReportModel m = BuildReportModel(report);
  json j = HeaderJson(m);
  if (m.message) j["message"] = MessageJson(*m.message);
  json pieces = json::array();
  for (const ShownPiece& p : m.pieces) pieces.push_back(PieceJson(p));
  j["pieces"] = pieces;
  // The wiped globals appear only in the JSON document.
  json wiped = json::array();
  for (const ShownWipedGlobal& g : m.wipedGlobals) {
    wiped.push_back({{"name", g.name}, {"stored", g.stored}, {"afterReload", g.afterReload}});
  }
  j["wipedGlobals"] = wiped;
  j["problems"] = TextsJson(m.problems);
  j["warnings"] = TextsJson(m.warnings);
  // complete follows the same rule as the text report's "Complete" line, and exitStatus is taken
  // from the model as is.
  j["complete"] = m.problems.empty();
  j["exitStatus"] = m.exitStatus;
  // Indent of two spaces. Invalid UTF-8 is replaced with U+FFFD instead of throwing, so a page's
  // broken bytes cannot stop the report.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace quorvel::check
