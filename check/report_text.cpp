/*
 * Writes a CheckReport as a plain-text report meant for reading. ReportText builds a TextReport,
 * and its Write appends the header, the message, one block per piece and the ending to the out_
 * buffer through Line, which ends each line with a newline. Texts that may carry a credential go
 * through the one CredentialMask made from the report's login and password. Quoted texts are kept
 * on one line with their control characters escaped. The free helpers above the class format
 * padding, pauses and results.
 */
#include <cstdio>

#include "browser/user_agent.h"
#include "check/check_report.h"
#include "check/credential_mask.h"
#include "check/report_words.h"
#include "support/base/text_utils.h"
#include "support/percent_encoding.h"
#include "support/text_codec.h"

namespace quorvel::check {
namespace {

// A text on one line, with its line breaks and other control characters made visible.
std::string OneLine(const std::string& text) {
  // Only bytes below 0x20 are escaped: \r, \n and \t by name and the rest as \xHH, so 0x01 becomes
  // \x01. Bytes 0x7F and above pass unchanged, which keeps UTF-8 intact. The 8-byte buffer holds
  // the four characters plus the terminating null.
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

std::string Padded(std::string text, size_t width) {
  // Widths count characters, and texts here are UTF-8.
  size_t characters = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "né" is three bytes but
  // two characters, so padding it to 4 adds two spaces. A text at or over the width is returned
  // unchanged, and its column then touches the next.
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  if (characters < width) text.append(width - characters, ' ');
  return text;
}

std::string PauseText(int32_t count) {
  // Zero or a negative count gives "no pause". Otherwise the count is multiplied by 60 ms in 64
  // bits so a large int32 cannot overflow: 3 gives "pause 180 ms".
  if (count <= 0) return "no pause";
  return "pause " + std::to_string(int64_t{count} * 60) + " ms";
}

// 200 and 0 get their own words; any other value, such as -1, gives "-1 (no page judged)".
std::string ResultText(int32_t result) {
  if (result == 200) return "200 (sent)";
  if (result == 0) return "0 (not sent: the page was judged a failure)";
  return std::to_string(result) + " (no page judged)";
}

// The report's text, line by line, with the credentials hidden as it goes.
class TextReport {
 public:
  // The report is held by reference, so it must outlive this object; the mask is built once for
  // every line.
  explicit TextReport(const CheckReport& report)
      : r_(report), mask_(report.login, report.password) {}

  // out_ is never cleared, so a second call would append a second copy; ReportText calls Write
  // once on a temporary.
  std::string Write() {
    WriteHeader();
    WriteMessage();
    for (const PieceReport& p : r_.pieces) WritePiece(p);
    WriteEnding();
    return out_;
  }

 private:
  void Line(const std::string& text) { out_ += text + "\n"; }

  // A value as the scenario received or answered it, written as in JavaScript.
  std::string ValueText(const ScriptValue& value) const {
    if (std::holds_alternative<std::string>(value)) {
      return Quoted(mask_(std::get<std::string>(value)));
    }
    if (std::holds_alternative<ScriptNull>(value)) return "null";
    if (std::holds_alternative<ScriptUndefined>(value)) return "undefined";
    if (std::holds_alternative<ScriptObject>(value)) {
      return "[object: " + Quoted(mask_(std::get<ScriptObject>(value).text)) + "]";
    }
    return ValueToText(value);
  }

  std::string CallText(const ScriptEvent& e) const {
    // The load failure here is shown unmasked, unlike a function's failure below.
    if (e.kind == ScriptEvent::Kind::kLoad) {
      // Loading the file shows its failure as the engine wrote it.
      return "(the file is loaded" + (e.failure ? ": " + e.failure->Text() : std::string()) + ")";
    }
    std::string line = e.name + "(";
    for (size_t i = 0; i < e.arguments.size(); ++i) {
      if (i > 0) line += ", ";
      const ScriptValue& a = e.arguments[i];
      // A page-text argument is shown only by its Utf16Length, as <page text, n characters>.
      line += IsPageTextArgument(e, a)
                  ? "<page text, " + std::to_string(Utf16Length(std::get<std::string>(a))) +
                        " characters>"
                  : ValueText(a);
    }
    line += ")";
    if (e.answer) line += " -> " + ValueText(*e.answer);
    if (e.failure) line += " failed: " + mask_(e.failure->Text());
    return line;
  }

  void WriteHeader() {
    // Encoding is shown only when the scenario was found. The login and password appear only as
    // placeholders, never as their values.
    Line("Scenario: " + r_.path + (r_.found ? "" : " (not found)"));
    if (r_.found) Line("Encoding: " + std::string(ScenarioEncodingName(r_.encoding)));
    Line("Stored login: " + std::string(!r_.login.empty() ? "<login>" : "none") +
         ", password: " + (!r_.password.empty() ? "<password>" : "none") +
         ", scenario folder: " + (r_.scenarioDirectory.empty() ? "none" : r_.scenarioDirectory));
    // With no functions, the help and MaxLength lines are skipped too.
    if (r_.functions.empty()) return;
    Line("");
    Line("Functions" + (r_.kind.empty() ? std::string(":") : " (" + r_.kind + " requests):"));
    for (const FunctionEntry& f : r_.functions) {
      // The name column is 12 characters wide and the status column 11. The status is "defined",
      // "MISSING" when the type is "undefined", or else the type itself, such as "number".
      Line("  " + Padded(f.name, 12) +
           Padded(f.Defined()             ? "defined"
                  : f.type == "undefined" ? "MISSING"
                                          : f.type,
                  11) +
           NeedText(f.need));
    }
    Line("");
    if (r_.help) {
      Line("Help:");
      // The two-character sequence backslash-n in the help text becomes a real line break before
      // splitting, and each line is indented by two spaces.
      for (const std::string& l : SplitLines(ReplaceAll(*r_.help, "\\n", "\n"))) Line("  " + l);
    } else {
      Line("Help: none");
    }
    Line("MaxLength: " + std::to_string(r_.maxLength[0]) + " with transliteration, " +
         std::to_string(r_.maxLength[1]) + " without (-T)");
  }

  void WriteMessage() {
    if (r_.pieces.empty()) return;
    Line("");
    Line("Message:");
    // A leading '+' is dropped from the number the scenario gets: "+123" gives "123". An empty
    // phone reads the string's terminating null and is kept as it is.
    std::string phone = r_.phone[0] == '+' ? r_.phone.substr(1) : r_.phone;
    Line("  phone: " + r_.phone + (r_.phoneDefaulted ? " (an example)" : "") +
         "; the scenario gets " + phone);
    Line("  as given: " + Quoted(Trim(r_.originalMessage)) +
         (r_.messageDefaulted ? " (an example)" : ""));
    // The transliterated form is shown only when transliteration is on.
    if (!r_.noTransliteration) {
      Line("  transliterated: " + Quoted(Trim(r_.message)) + " (-T sends it as given)");
    }
    Line("  pieces of at most " + std::to_string(r_.pieceLength) + " characters; " +
         (r_.splitLongMessages ? "-B: every piece is sent" : "without -B only the first is sent"));
  }

  void WritePiece(const PieceReport& p) {
    Line("");
    // Shows the masked piece but counts the Utf16Length of the piece as it is.
    Line("Piece " + std::to_string(p.number) + ": " + Quoted(mask_(p.piece)) + " (" +
         std::to_string(Utf16Length(p.piece)) + " characters)");
    Line("  Calls, in order:");
    for (const ScriptEvent& e : p.events) Line("    " + CallText(e));
    if (!p.kind.empty()) {
      // Any kind other than GET or FORM is described as a post of the Data body.
      std::string what = p.kind == "GET"    ? "load the address"
                         : p.kind == "FORM" ? "load the address, then fill in and send a form"
                                            : "post the Data body to the address";
      Line("  Kind: " + p.kind +
           (p.typeAnswer == p.kind ? "" : " (TypeRequest answered " + Quoted(p.typeAnswer) + ")") +
           ": " + what);
    }
    if (p.request) {
      WriteRequest(*p.request);
    } else if (FormFromShownPage(p)) {
      Line("  Request: none; the form is taken from the page already shown");
    }
    if (p.formItems) WriteForm(p);
    if (p.formPage) WriteFormPage(*p.formPage);
    WriteVerdict(p);
  }

  // For position 2, name "login" and no id, this gives #2 (name "login", no id).
  static std::string FormText(const PageForm& form) {
    return "#" + std::to_string(form.position) + " (" +
           (form.name.empty() ? "no name" : "name " + Quoted(form.name)) +
           (form.id.empty() ? ", no id" : ", id " + Quoted(form.id)) + ")";
  }

  static std::string ElementText(const ElementInfo& e) {
    std::string text = e.tagName + (e.type.empty() ? "" : " " + e.type) + " " + Quoted(e.name);
    return e.id.empty() ? text : text + " (id " + Quoted(e.id) + ")";
  }

  // Elements are joined with commas in the order they matched.
  static std::string MatchesText(const std::vector<ElementInfo>& matches) {
    if (matches.empty()) return "matches nothing";
    std::string text;
    for (const ElementInfo& e : matches) text += (text.empty() ? "" : ", ") + ElementText(e);
    return text;
  }

  static std::string RuleText(const FieldFill& item) {
    return item.rule.tag + (item.rule.type.empty() ? "" : " " + item.rule.type) + " " +
           Quoted(item.rule.namePattern);
  }

  void WriteFormPage(const FormPageRecord& record) {
    const FormPreview& f = record.preview;
    Line("  Form page: " + record.file);
    // Each check from here until the form is found writes one line and ends the section: load
    // error, stopped, then no form found.
    if (!record.loadError.empty()) return Line("    cannot be shown: " + record.loadError);
    if (!f.stopped.empty()) return Line("    " + f.stopped);
    std::string forms;
    for (const PageForm& form : f.forms) forms += (forms.empty() ? "" : ", ") + FormText(form);
    Line("    forms of the page: " + (forms.empty() ? std::string("none") : forms));
    if (!f.lookup.form) return Line("    the FORM line finds no form: " + f.lookup.reason);
    Line("    the FORM line finds form " + FormText(*f.lookup.form) + " by its " +
         FoundByText(f.lookup.foundBy));
    for (const ItemPreview& item : f.items) {
      Line("    item " + Padded(std::to_string(item.item.number), 3) + RuleText(item.item) + ": " +
           MatchesText(item.matched) +
           (item.failure.empty() ? "" : "; setting it failed: " + mask_(item.failure)));
    }
    const std::string method = SendMethodText(f.method);
    const std::string notSent = mask_(f.notSentReason);
    if (f.sendingItem) {
      // Mode submit submits the form itself: the element found is only where that happens.
      const std::string element = MatchesText(SentByList(f));
      // "nothing" wins whenever a reason not to send exists, even if an element was found.
      std::string how = !notSent.empty()     ? "nothing"
                        : method == "submit" ? "the form's own submit, at " + element
                        : method == "link"   ? "a click on the link " + element
                                             : "a click on " + element;
      Line("    sent by item " + std::to_string(f.sendingItem->number) + " (" +
           RuleText(*f.sendingItem) + ", " + method + "): " + how);
    }
    if (!notSent.empty()) return Line("    NOT sent: " + notSent);
    // A link click ends the section before the field list, since it sends no fields.
    if (method == "link") return Line("    a link sends none of the form's fields");
    const std::string fieldsNote = mask_(f.fieldsNote);
    // The heading ends in " no field" when the list is empty, and the fields note is added in
    // parentheses only when it is non-empty.
    Line(std::string("    the send carries, in order") +
         (fieldsNote.empty() ? "" : " (" + fieldsNote + ")") + ":" +
         (f.fields.empty() ? " no field" : ""));
    for (const SubmittedField& field : f.fields) {
      Line("      " + mask_(field.name) + " = " + (field.file ? "file " : "") +
           Quoted(mask_(field.value)));
    }
  }

  void WriteRequest(const RequestRecord& q) {
    // An address taken from the browser is replaced by a phrase instead of being shown.
    Line("  Request: " + q.method + " " +
         (q.addressFromBrowser ? "(the address the browser shows)" : mask_(q.loadedAddress)));
    for (const auto& [name, value] : q.headerLines) {
      Line("    " + mask_(name) + ": " + mask_.HeaderValue(name, value));
    }
    Line("    User-Agent: " + std::string(kUserAgent) + "   (every request)");
    if (q.method == "POST") {
      // The byte count is of the raw body; the hex line is added only when the body has a byte
      // outside printable ASCII, such as a tab or a UTF-8 letter.
      Line("  Body (" + std::to_string(q.bodyBytes.size()) + " bytes in " + q.bodyCharset +
           "): " + Quoted(mask_(q.body)));
      if (!PlainAscii(q.bodyBytes)) Line("    bytes: " + HexBytes(mask_(q.bodyBytes)));
    }
  }

  void WriteForm(const PieceReport& p) {
    const FormPlan& f = *p.formItems;
    // The summary gives the form name, the item count, the quoted SUBMIT line and whether the
    // SUBMIT item submits the form itself or is clicked.
    Line("  Form " + Quoted(f.formName) + ", " + std::to_string(f.itemCount) + " items; SUBMIT " +
         Quoted(f.submitLine) + ": item " + std::to_string(f.submitItem) + " " +
         (f.submitsItself ? "submits the form itself" : "is clicked"));
    if (!f.items.empty()) {
      // The column widths 4, 10, 10 and 18 here must match the rows below for the table to line
      // up.
      Line("    " + Padded("#", 4) + Padded("tag", 10) + Padded("type", 10) +
           Padded("name pattern", 18) + "value");
      for (const FieldFill& row : f.items) {
        Line("    " + Padded(std::to_string(row.number), 4) + Padded(row.rule.tag, 10) +
             Padded(row.rule.type, 10) + Padded(row.rule.namePattern, 18) +
             (row.sendsForm ? "(sends the form)" : Quoted(mask_(row.rule.value))));
      }
    }
    // Three cases: not sent, sent with its page checked, or sent but not checked against a page.
    Line(std::string("  The form is ") +
         (!p.formSent  ? "NOT sent: the send ends with result -1"
          : p.formPage ? "sent"
                       : "sent (if the page has it: --form-page FILE shows what it finds)"));
  }

  // The first of judged, resultUnknown, result 200 and a non-empty error text decides the verdict
  // line, and with none of them no verdict line is written. A failure shows the fixed error text,
  // a CRLF and the masked error text, quoted so the CRLF appears as \r\n.
  void WriteVerdict(const PieceReport& p) {
    if (p.page) {
      if (!p.page->readError.empty()) {
        Line("  Page: " + p.page->file + " cannot be read: " + p.page->readError);
      } else {
        Line("  Page: " + p.page->file + " (" + std::to_string(p.page->bytes) + " bytes, " +
             p.page->charset.name + ", " + CharsetSourceText(p.page->charset.source) + ")");
      }
    }
    const std::string errorText = mask_(p.errorText);
    if (p.judged) {
      // Compares the unmasked verdict; only the shown text is masked.
      if (p.verdict == "OK") {
        Line("  Verdict: \"OK\": sent");
      } else {
        Line("  Verdict: " + Quoted(mask_(p.verdict)) + ": not sent; quorvel reports " +
             Quoted(std::string("Ошибка отправки сообщения!") + "\r\n" + errorText));
      }
    } else if (p.resultUnknown) {
      Line("  Verdict: not judged; whether the form is sent at all depends on its page");
    } else if (p.result == 200) {
      Line(
          "  Verdict: not judged (give the answer page with --page); the send is taken as accepted "
          "below");
    } else if (!errorText.empty()) {
      // The send failed before any page: a body that cannot be sent, a form plan refused.
      Line("  Not sent: quorvel reports " +
           Quoted(std::string("Ошибка отправки сообщения!") + "\r\n" + errorText));
    }
    if (p.timeoutAnswer) {
      // The timeout line shows the result passed to Timeout, the answer and the pause it causes.
      Line("  Timeout(" + std::to_string(p.result) + ") -> " + Quoted(*p.timeoutAnswer) + ": " +
           PauseText(p.pauseCount));
    }
    // The Result line is written for every piece, even when no verdict line was.
    Line("  Result: " + (p.resultUnknown ? std::string("unknown until the form's page is given "
                                                       "(--form-page FILE)")
                                         : ResultText(p.result)));
    for (const std::string& box : p.boxes) Line("  quorvel shows: " + Quoted(mask_(box)));
  }

  void WriteEnding() {
    const std::string unsent = mask_(r_.unsent);
    // The unsent rest is shown only when there were pieces and its masked text is non-empty.
    if (!r_.pieces.empty() && !unsent.empty()) {
      Line("");
      Line("Not sent: " + Quoted(unsent));
    }
    Line("");
    const std::vector<std::string> problems = mask_(r_.problems);
    const std::vector<std::string> warnings = mask_(r_.warnings);
    if (!problems.empty()) {
      Line("Problems:");
      for (const std::string& p : problems) Line("  - " + p);
    }
    if (!warnings.empty()) {
      Line("Warnings:");
      for (const std::string& w : warnings) Line("  - " + w);
    }
    // With no problems and two warnings for kind "GET", this writes "Complete for GET requests; 2
    // warning(s).".
    if (problems.empty()) {
      Line("Complete" + (r_.kind.empty() ? std::string() : " for " + r_.kind + " requests") + "; " +
           std::to_string(warnings.size()) + " warning(s).");
    } else {
      Line(std::to_string(problems.size()) + " problem(s), " + std::to_string(warnings.size()) +
           " warning(s).");
    }
  }

  const CheckReport& r_;
  const CredentialMask mask_;
  // Grows line by line through Line and is returned whole by Write.
  std::string out_;
};

}  // namespace

std::string ReportText(const CheckReport& report) { return TextReport(report).Write(); }

}  // namespace quorvel::check
