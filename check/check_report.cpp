#include "check/check_report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "scenario/script_value.h"
#include "support/error.h"
#include "support/text_codec.h"
#include "support/text_utils.h"

namespace quorvel::check {
namespace {

using nlohmann::json;

std::string U(const std::string& cp1251) { return Cp1251ToUtf8(cp1251); }

// The percent-encoding of encodeURIComponent over the UTF-8 form of a text.
std::string UriComponent(const std::string& cp1251) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Cp1251ToUtf8(cp1251)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A text on one line, with its line breaks and other control characters made visible.
std::string OneLine(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < ' ') {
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

bool PlainAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
}

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (i > 0) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// A value as the scenario received or answered it, written as in JavaScript.
std::string ValueText(const ScriptValue& value, const CredentialMask& mask) {
  if (std::holds_alternative<std::string>(value)) return Quoted(mask(std::get<std::string>(value)));
  if (std::holds_alternative<ScriptNull>(value)) return "null";
  if (std::holds_alternative<ScriptUndefined>(value)) return "undefined";
  if (std::holds_alternative<ScriptObject>(value)) {
    return "[object: " + Quoted(mask(std::get<ScriptObject>(value).text)) + "]";
  }
  return ValueToText(value);
}

std::string CallText(const ScriptEvent& e, const CredentialMask& mask) {
  std::string line = e.name + "(";
  for (size_t i = 0; i < e.arguments.size(); ++i) {
    if (i > 0) line += ", ";
    const ScriptValue& a = e.arguments[i];
    if (e.name == "ResultHTML" && std::holds_alternative<std::string>(a)) {
      line += "<page text, " + std::to_string(std::get<std::string>(a).size()) + " characters>";
    } else {
      line += ValueText(a, mask);
    }
  }
  line += ")";
  if (e.answer) line += " -> " + ValueText(*e.answer, mask);
  if (e.failure) line += " failed: " + mask(e.failure->Text());
  return line;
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

std::string Padded(std::string text, size_t width) {
  // Widths count characters, and texts here are UTF-8.
  size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  if (characters < width) text.append(width - characters, ' ');
  return text;
}

std::string PauseText(int32_t count) {
  if (count <= 0) return "no pause";
  return "pause " + std::to_string(int64_t{count} * 60) + " ms";
}

std::string ResultText(int32_t result) {
  if (result == 200) return "200 (sent)";
  if (result == 0) return "0 (not sent: the page was judged a failure)";
  return std::to_string(result) + " (no page judged)";
}

}  // namespace

CredentialMask::CredentialMask(const std::string& login, const std::string& password) {
  // The longer first, so that one that contains the other is hidden whole; the password wins.
  std::vector<std::pair<std::string, std::string>> secrets;
  if (!password.empty()) secrets.emplace_back(password, "<password>");
  if (!login.empty()) secrets.emplace_back(login, "<login>");
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [secret, shown] : secrets) {
    replacements_.emplace_back(secret, shown);
    std::string encoded = UriComponent(secret);
    if (encoded != secret) replacements_.emplace_back(encoded, shown);
  }
}

std::string CredentialMask::operator()(const std::string& text) const {
  std::string out = text;
  for (const auto& [secret, shown] : replacements_) out = ReplaceAll(out, secret, shown);
  return out;
}

std::string ReportText(const CheckReport& r) {
  const CredentialMask mask(r.login, r.password);
  std::string out;
  auto line = [&out](const std::string& cp1251) { out += U(cp1251) + "\n"; };

  line("Scenario: " + r.path + (r.found ? "" : " (not found)"));
  if (r.found) line("Encoding: " + std::string(ScenarioEncodingName(r.encoding)));
  line("Stored login: " + std::string(r.login.empty() ? "none" : "<login>") +
       ", password: " + (r.password.empty() ? "none" : "<password>") +
       ", scenario folder: " + (r.scenarioDirectory.empty() ? "none" : r.scenarioDirectory));

  if (!r.functions.empty()) {
    line("");
    line("Functions" + (r.kind.empty() ? std::string(":") : " (" + r.kind + " requests):"));
    for (const FunctionEntry& f : r.functions) {
      out += "  " + Padded(f.name, 12) +
             Padded(f.Defined()             ? "defined"
                    : f.type == "undefined" ? "MISSING"
                                            : f.type,
                    11) +
             NeedText(f.need) + "\n";
    }
    line("");
    if (r.help) {
      line("Help:");
      for (const std::string& l : SplitLines(ReplaceAll(*r.help, "\\n", "\n"))) line("  " + l);
    } else {
      line("Help: none");
    }
    line("MaxLength: " + std::to_string(r.maxLength[0]) + " with transliteration, " +
         std::to_string(r.maxLength[1]) + " without (-T)");
  }

  if (!r.pieces.empty()) {
    line("");
    line("Message:");
    std::string phone = r.phone[0] == '+' ? r.phone.substr(1) : r.phone;
    line("  phone: " + r.phone + (r.phoneDefaulted ? " (an example)" : "") +
         "; the scenario gets " + phone);
    line("  as given: " + Quoted(Trim(r.originalMessage)) +
         (r.messageDefaulted ? " (an example)" : ""));
    if (!r.noTransliteration)
      line("  transliterated: " + Quoted(Trim(r.message)) + " (-T sends it as given)");
    line("  pieces of at most " + std::to_string(r.pieceLength) + " characters; " +
         (r.splitLongMessages ? "-B: every piece is sent" : "without -B only the first is sent"));
  }

  for (const PieceReport& p : r.pieces) {
    line("");
    line("Piece " + std::to_string(p.number) + ": " + Quoted(mask(p.piece)) + " (" +
         std::to_string(p.piece.size()) + " characters)");
    line("  Calls, in order:");
    for (const ScriptEvent& e : p.events) {
      if (e.kind == ScriptEvent::Kind::kLoad) {
        line("    (the file is loaded" +
             (e.failure ? std::string(": ") + e.failure->Text() : std::string()) + ")");
      } else {
        line("    " + CallText(e, mask));
      }
    }
    if (!p.kind.empty()) {
      std::string what = p.kind == "GET"    ? "load the address"
                         : p.kind == "FORM" ? "load the address, then fill in and send a form"
                                            : "post the Data body to the address";
      line("  Kind: " + p.kind +
           (p.typeAnswer == p.kind ? "" : " (TypeRequest answered " + Quoted(p.typeAnswer) + ")") +
           ": " + what);
    }
    if (p.request) {
      const RequestRecord& q = *p.request;
      line("  Request: " + q.method + " " +
           (q.addressFromBrowser ? "(the address the browser shows)" : mask(q.loadedAddress)));
      for (const auto& [name, value] : q.headerLines) {
        line("    " + mask(name) + ": " + mask(value) +
             (q.contentTypeAdded && EqualsIgnoringAsciiCase(name, "Content-Type")
                  ? "   (added: the scenario names no Content-Type)"
                  : ""));
      }
      line("    User-Agent: " + std::string(MainWindow::kUserAgent) + "   (every request)");
      if (q.method == "POST") {
        line("  Body (" + std::to_string(q.body.size()) + " bytes): " + Quoted(mask(q.body)));
        if (!PlainAscii(q.body)) line("    bytes: " + Hex(mask(q.body)));
      }
    } else if (p.kind == "FORM" && p.formItemsText) {
      line("  Request: none; the form is taken from the page already shown");
    }
    if (p.formItems) {
      const FormPlan& f = *p.formItems;
      line("  Form " + Quoted(f.formName) + ", " + std::to_string(f.itemCount) + " items; SUBMIT " +
           Quoted(f.submitLine) + ": item " + std::to_string(f.submitItem) + " " +
           (f.submitsItself ? "submits the form itself" : "is clicked"));
      if (!f.items.empty()) {
        out += "    " + Padded("#", 4) + Padded("tag", 10) + Padded("type", 10) +
               Padded("name pattern", 18) + "value\n";
        for (const FieldFill& row : f.items) {
          out += "    " + Padded(std::to_string(row.number), 4) + Padded(U(row.rule.tag), 10) +
                 Padded(U(row.rule.type), 10) + Padded(U(row.rule.namePattern), 18) +
                 (row.sendsForm ? "(sends the form)" : U(Quoted(mask(row.rule.value)))) + "\n";
        }
      }
      line(std::string("  The form is ") +
           (p.formSent ? "sent (if the page has it)" : "NOT sent: the send ends with result -1"));
    }
    if (p.page) {
      if (!p.page->readError.empty()) {
        line("  Page: " + p.page->file + " cannot be read: " + p.page->readError);
      } else {
        line("  Page: " + p.page->file + " (" + std::to_string(p.page->bytes) + " bytes, " +
             p.page->charset.name + ", " + CharsetSourceText(p.page->charset.source) + ")");
      }
    }
    if (p.judged) {
      if (p.verdict == "OK") {
        line("  Verdict: \"OK\": sent");
      } else {
        line("  Verdict: " + Quoted(mask(p.verdict)) + ": not sent; quorvel reports " +
             Quoted(Cp1251("Ошибка отправки сообщения!") + "\r\n" + mask(p.errorText)));
      }
    } else if (p.result == 200) {
      line(
          "  Verdict: not judged (give the answer page with --page); the send is taken as accepted "
          "below");
    }
    if (p.timeoutAnswer) {
      line("  Timeout(" + std::to_string(p.result) + ") -> " + Quoted(*p.timeoutAnswer) + ": " +
           PauseText(p.pauseCount));
    }
    line("  Result: " + ResultText(p.result));
    for (const std::string& box : p.boxes) line("  quorvel shows: " + Quoted(mask(box)));
  }
  if (!r.unsent.empty() && !r.pieces.empty()) {
    line("");
    line("Not sent: " + Quoted(mask(r.unsent)));
  }

  line("");
  if (!r.problems.empty()) {
    line("Problems:");
    for (const std::string& p : r.problems) line("  - " + mask(p));
  }
  if (!r.warnings.empty()) {
    line("Warnings:");
    for (const std::string& w : r.warnings) line("  - " + mask(w));
  }
  if (r.problems.empty()) {
    line("Complete" + (r.kind.empty() ? std::string() : " for " + r.kind + " requests") + "; " +
         std::to_string(r.warnings.size()) + " warning(s).");
  } else {
    line(std::to_string(r.problems.size()) + " problem(s), " + std::to_string(r.warnings.size()) +
         " warning(s).");
  }
  return out;
}

namespace {

json ValueJson(const ScriptValue& value, const CredentialMask& mask) {
  if (std::holds_alternative<std::string>(value)) return U(mask(std::get<std::string>(value)));
  if (std::holds_alternative<ScriptNull>(value)) return nullptr;
  if (std::holds_alternative<ScriptUndefined>(value)) return json::object({{"undefined", true}});
  if (std::holds_alternative<bool>(value)) return std::get<bool>(value);
  if (std::holds_alternative<int32_t>(value)) return std::get<int32_t>(value);
  if (std::holds_alternative<double>(value)) return std::get<double>(value);
  return json::object({{"object", U(mask(std::get<ScriptObject>(value).text))}});
}

json FailureJson(const ScriptFailure& f, const CredentialMask& mask) {
  return {{"message", U(mask(f.description))},
          {"file", U(f.fileName)},
          {"line", f.line},
          {"kind", f.kind == ScriptFailureKind::kSyntax    ? "syntax"
                   : f.kind == ScriptFailureKind::kTimeout ? "timeout"
                   : f.kind == ScriptFailureKind::kMemory  ? "memory"
                                                           : "runtime"}};
}

json EventJson(const ScriptEvent& e, const CredentialMask& mask) {
  json j;
  if (e.kind == ScriptEvent::Kind::kLoad) {
    j["load"] = U(e.name);
  } else {
    j["function"] = e.name;
    json args = json::array();
    for (const ScriptValue& a : e.arguments) {
      if (e.name == "ResultHTML" && std::holds_alternative<std::string>(a)) {
        args.push_back({{"pageTextCharacters", std::get<std::string>(a).size()}});
      } else {
        args.push_back(ValueJson(a, mask));
      }
    }
    j["arguments"] = args;
    if (e.answer) j["answer"] = ValueJson(*e.answer, mask);
  }
  if (e.failure) j["failure"] = FailureJson(*e.failure, mask);
  return j;
}

}  // namespace

std::string ReportJson(const CheckReport& r) {
  const CredentialMask mask(r.login, r.password);
  json j;
  j["scenario"] = {{"argument", U(r.argument)},
                   {"path", U(r.path)},
                   {"found", r.found},
                   {"encoding", ScenarioEncodingName(r.encoding)}};
  if (r.loadFailure) j["scenario"]["loadFailure"] = FailureJson(*r.loadFailure, mask);
  j["settings"] = {{"login", !r.login.empty()},
                   {"password", !r.password.empty()},
                   {"scenarioFolder", U(r.scenarioDirectory)},
                   {"runTimeLimitSeconds", r.runTimeLimitSeconds}};
  if (!r.settingsProblem.empty()) j["settings"]["problem"] = U(r.settingsProblem);
  json functions = json::object();
  for (const FunctionEntry& f : r.functions) {
    functions[f.name] = {{"type", f.type}, {"defined", f.Defined()}, {"need", NeedText(f.need)}};
  }
  j["functions"] = functions;
  j["kind"] = r.kind;
  if (r.help) j["help"] = U(*r.help);
  if (r.helpCall && r.helpCall->failure) j["helpFailure"] = FailureJson(*r.helpCall->failure, mask);
  j["maxLength"] = {{"transliterated", r.maxLength[0]}, {"asTyped", r.maxLength[1]}};
  if (!r.pieces.empty()) {
    j["message"] = {{"phone", U(r.phone)},           {"phoneIsExample", r.phoneDefaulted},
                    {"given", U(r.originalMessage)}, {"messageIsExample", r.messageDefaulted},
                    {"cut", U(r.message)},           {"transliterated", !r.noTransliteration},
                    {"split", r.splitLongMessages},  {"pieceLength", r.pieceLength},
                    {"unsent", U(mask(r.unsent))}};
  }
  json pieces = json::array();
  for (const PieceReport& p : r.pieces) {
    json jp;
    jp["number"] = p.number;
    jp["piece"] = U(mask(p.piece));
    json events = json::array();
    for (const ScriptEvent& e : p.events) events.push_back(EventJson(e, mask));
    jp["calls"] = events;
    jp["kind"] = p.kind;
    if (p.request) {
      const RequestRecord& q = *p.request;
      json headers = json::array();
      for (const auto& [name, value] : q.headerLines) {
        headers.push_back({{"name", U(mask(name))}, {"value", U(mask(value))}});
      }
      jp["request"] = {{"method", q.method},
                       {"address", U(mask(q.loadedAddress))},
                       {"addressFromBrowser", q.addressFromBrowser},
                       {"headers", headers},
                       {"contentTypeAdded", q.contentTypeAdded},
                       {"userAgent", MainWindow::kUserAgent}};
      if (q.method == "POST") {
        jp["request"]["body"] = U(mask(q.body));
        jp["request"]["bodyHex"] = Hex(mask(q.body));
      }
    }
    if (p.formItems) {
      const FormPlan& f = *p.formItems;
      json items = json::array();
      for (const FieldFill& row : f.items) {
        items.push_back({{"number", row.number},
                         {"tag", U(row.rule.tag)},
                         {"type", U(row.rule.type)},
                         {"namePattern", U(row.rule.namePattern)},
                         {"value", U(mask(row.rule.value))},
                         {"sendsForm", row.sendsForm}});
      }
      json problems = json::array();
      for (const std::string& t : f.problems) problems.push_back(U(mask(t)));
      json warnings = json::array();
      for (const std::string& t : f.warnings) warnings.push_back(U(mask(t)));
      jp["formItems"] = {{"text", U(mask(*p.formItemsText))},
                         {"form", U(f.formName)},
                         {"itemCount", f.itemCount},
                         {"submitItem", f.submitItem},
                         {"mode", U(f.mode)},
                         {"submitsItself", f.submitsItself},
                         {"items", items},
                         {"sent", p.formSent},
                         {"problems", problems},
                         {"warnings", warnings}};
    }
    if (p.page) {
      jp["page"] = {{"file", U(p.page->file)},
                    {"bytes", p.page->bytes},
                    {"charset", p.page->charset.name},
                    {"charsetFrom", CharsetSourceText(p.page->charset.source)}};
      if (!p.page->readError.empty()) jp["page"]["error"] = U(p.page->readError);
    }
    jp["judged"] = p.judged;
    if (p.judged) jp["verdict"] = U(mask(p.verdict));
    jp["errorText"] = U(mask(p.errorText));
    if (p.timeoutAnswer) jp["timeoutAnswer"] = U(*p.timeoutAnswer);
    jp["pauseCount"] = p.pauseCount;
    jp["result"] = p.result;
    json boxes = json::array();
    for (const std::string& b : p.boxes) boxes.push_back(U(mask(b)));
    jp["boxes"] = boxes;
    pieces.push_back(jp);
  }
  j["pieces"] = pieces;
  json wiped = json::array();
  for (const WipedGlobal& g : r.wipedGlobals) {
    wiped.push_back({{"name", U(g.name)},
                     {"stored", U(mask(g.stored))},
                     {"afterReload", U(mask(g.afterReload))}});
  }
  j["wipedGlobals"] = wiped;
  json problems = json::array();
  for (const std::string& t : r.problems) problems.push_back(U(mask(t)));
  json warnings = json::array();
  for (const std::string& t : r.warnings) warnings.push_back(U(mask(t)));
  j["problems"] = problems;
  j["warnings"] = warnings;
  j["complete"] = r.problems.empty();
  j["exitStatus"] = r.ExitStatus();
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace quorvel::check
