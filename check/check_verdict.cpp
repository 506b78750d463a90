/*
 * Turns the report of a check that has run into problems and warnings. JudgeCheck builds a Judge
 * over the report, which first sets what each protocol function is needed for and gathers the
 * names of the undefined ones, then judges the MaxLength and Help answers, each piece's events,
 * request and form page, and last the message as a whole. The set of undefined names is handed
 * along, so that the failed calls of a function already reported as missing are not reported
 * again. Every text goes through Problem or Warning, which drop a text the report already holds.
 */
#include "check/check_verdict.h"

#include <set>

#include "browser/form_match.h"
#include "support/base/text_utils.h"
#include "support/error.h"

namespace quorvel::check {

std::string FailurePlace(const ScriptFailure& failure) {
  if (failure.fileName.empty()) return failure.description;
  std::string place = failure.fileName;
  if (failure.line > 0) place += ":" + std::to_string(failure.line);
  return place + ": " + failure.description;
}

namespace {

// The consequence quorvel draws from a missing protocol function.
std::string MissingConsequence(const std::string& name) {
  if (name == "ResultHTML") return "quorvel counts every page as sent.";
  if (name == "Timeout") {
    return "quorvel shows a " + TaggedText(LocationTag::ScenarioFailure,
                                           "box after every send (the send's result stands).");
  }
  if (name == "FormItems")
    return "every send fails with " +
           TaggedText(LocationTag::ScenarioFailure, "once the form page is loaded.");
  if (name == "Help") {
    return "quorvel -H shows " + TaggedText(LocationTag::HelpText, "instead of a help text.");
  }
  if (name == "MaxLength") return "pieces are at most 160 characters.";
  // Any name not tested above ends here.
  return "every send fails with " +
         TaggedText(LocationTag::ScenarioFailure, "before any request is made (result -1).");
}

// Judges a check that has run, apart from running it: which functions the kind of send needs,
// and what quorvel would make of each answer, as problems and warnings.
class Judge {
 public:
  // The seen sets start with what the report already holds, so a text the run added before judging
  // is not added twice.
  Judge(const CheckOptions& options, CheckReport& report)
      : options_(options),
        r_(report),
        // What the run itself found is said once only, whoever finds it again.
        problemsSeen_(report.problems.begin(), report.problems.end()),
        warningsSeen_(report.warnings.begin(), report.warnings.end()) {}

  void Run() {
    // ConcludeFunctions runs first: it sets each entry's need and yields the missing set that the
    // later steps use to skip functions already reported.
    std::set<std::string> missing = ConcludeFunctions();
    ConcludeLengthAndHelp(missing);
    for (const PieceReport& p : r_.pieces) ConcludePiece(p, missing);
    ConcludeMessage();
  }

 private:
  // Which protocol functions the kind of send needs, and a problem for each needed one that is
  // missing. Returns the names of the missing ones.
  std::set<std::string> ConcludeFunctions() {
    std::set<std::string> missing;
    for (FunctionEntry& f : r_.functions) {
      // These six are needed whatever the kind of send; FormItems and Data depend on the kind, and
      // any other name keeps the need its entry already has.
      static const std::set<std::string> kAlways = {"Request",     "Referer",    "Header",
                                                    "TypeRequest", "ResultHTML", "Timeout"};
      if (kAlways.contains(f.name)) {
        f.need = Need::kNeeded;
      } else if (f.name == "FormItems") {
        f.need = NeedForKind("FORM");
      } else if (f.name == "Data") {
        f.need = NeedForKind("POST");
      }
      // An undefined function goes into the missing set whether it is needed or not, but it is a
      // problem only when needed. Example: Data of type "string" in a POST check gives "Data is a
      // string, not a function: ..." and the default consequence.
      if (f.Defined()) continue;
      missing.insert(f.name);
      std::string what =
          f.type == "undefined" ? " is missing: " : " is a " + f.type + ", not a function: ";
      if (f.need == Need::kNeeded) Problem(f.name + what + MissingConsequence(f.name));
    }
    return missing;
  }

  // Example: with kind "POST", NeedForKind("FORM") gives kNotForThisKind; with no kind known,
  // every such function is optional.
  Need NeedForKind(const std::string& kind) const {
    if (r_.kind == kind) return Need::kNeeded;
    return r_.kind.empty() ? Need::kOptional : Need::kNotForThisKind;
  }

  void ConcludeLengthAndHelp(const std::set<std::string>& missing) {
    // Index 0 is the call MaxLength(true), index 1 MaxLength(false); each is skipped when it was
    // never called or when MaxLength is missing, which is already reported.
    for (int plain = 0; plain < 2; ++plain) {
      const std::optional<ScriptEvent>& call = r_.maxLengthCall[plain];
      if (!call || missing.contains("MaxLength")) continue;
      const std::string asked = "MaxLength(" + std::string(plain ? "false" : "true") + ")";
      if (call->failure) {
        Problem(asked + " failed: " + FailurePlace(*call->failure) +
                "; quorvel cuts pieces of 160.");
      } else if (call->answer) {
        std::string text;
        // An answer ValueToText cannot turn into text is shown as "null".
        try {
          text = ValueToText(*call->answer);
        } catch (const Error&) {
          text = "null";
        }
        if (!ParseInteger(text)) {
          Warning(asked + " answered \"" + text +
                  "\", which is no whole number; quorvel cuts pieces of 160.");
        }
      }
    }
    if (r_.helpCall && r_.helpCall->failure && !missing.contains("Help")) {
      Problem("Help failed: " + FailurePlace(*r_.helpCall->failure));
    }
  }

  void ConcludePiece(const PieceReport& p, const std::set<std::string>& missing) {
    // The "Piece n: " prefix is used only when the message has more than one piece.
    const std::string where =
        r_.pieces.size() > 1 ? "Piece " + std::to_string(p.number) + ": " : "";
    for (const ScriptEvent& e : p.events) {
      if (!e.failure) continue;
      // A load event names the file, not a function, so it is reported before the missing-function
      // test.
      if (e.kind == ScriptEvent::Kind::kLoad) {
        Problem(where + "loading the file again failed: " + FailurePlace(*e.failure));
        continue;
      }
      if (missing.contains(e.name)) continue;
      std::string consequence;
      if (e.name == "ResultHTML") consequence = " quorvel counts the page as sent.";
      if (e.name == "Timeout")
        consequence = " quorvel shows a " +
                      TaggedText(LocationTag::ScenarioFailure, "box; the result stands.");
      Problem(where + e.name + " failed: " + FailurePlace(*e.failure) + "." + consequence);
    }
    if (p.formItems) {
      for (const std::string& text : p.formItems->problems) Problem(where + "FormItems: " + text);
      for (const std::string& text : p.formItems->warnings) Warning(where + "FormItems: " + text);
    }
    ConcludeRequest(p, where);
    if (p.formPage) ConcludeFormPage(*p.formPage, where);
    // Warns only for a verdict that differs from "OK" just in ASCII case, such as "ok" or "Ok";
    // exactly "OK" and any other text pass unwarned here.
    if (p.judged && p.verdict != "OK" && EqualsIgnoringAsciiCase(p.verdict, "OK")) {
      Warning(where + "ResultHTML answered \"" + p.verdict +
              "\": only exactly \"OK\" (or nothing) means sent.");
    }
    if (p.timeoutAnswer && !ParseInteger(*p.timeoutAnswer)) {
      Warning(where + "Timeout answered \"" + *p.timeoutAnswer +
              "\", which is no whole number; quorvel pauses 0.");
    }
    if (p.page && !p.page->readError.empty()) {
      Problem(where + "the page " + p.page->file + " cannot be read: " + p.page->readError);
    }
  }

  // A form or an item that matches nothing on the form's page is a problem: the send would
  // fail, or go on without setting a field the scenario meant to set.
  void ConcludeFormPage(const FormPageRecord& record, const std::string& where) {
    // The checks stop at the first that fails, since each later one needs the page shown, a
    // document to search, and the form found.
    const std::string what = where + "the form page " + record.file;
    if (!record.loadError.empty()) {
      Problem(what + " cannot be shown: " + record.loadError);
      return;
    }
    const FormPreview& preview = record.preview;
    // The page is no HTML page (a plan that sends nothing never gets as far as the page).
    if (!preview.stopped.empty()) {
      Problem(what + ": " + preview.stopped);
      return;
    }
    if (!preview.lookup.form) {
      Problem(what + ": " + preview.lookup.reason);
      return;
    }
    // Each item that could not be set, or that matched nothing, is one problem.
    for (const ItemPreview& item : preview.items) {
      if (!item.failure.empty()) {
        Problem(what + ": item " + std::to_string(item.item.number) +
                " cannot be set: " + item.failure);
      } else if (item.matched.empty()) {
        Problem(what + ": " + ItemNote(item.item, item.matched));
      }
    }
    if (!preview.notSentReason.empty()) Problem(what + ": " + preview.notSentReason);
  }

  void ConcludeRequest(const PieceReport& p, const std::string& where) {
    if (!p.request) return;
    const RequestRecord& request = *p.request;
    // An address taken from the browser is left out here, because it gets its own warning below.
    if (p.kind == "POST" && request.method == "GET" && !request.addressFromBrowser) {
      Warning(where + "Data answered an empty body: quorvel loads the address with GET, not POST.");
    }
    if (request.addressFromBrowser) {
      Warning(where +
              "Request answered an empty address: quorvel loads the address the browser "
              "shows again (in a fresh run there is none).");
    }
    for (const std::string& note : request.headerNotes) Warning(where + "Header: " + note);
  }

  void ConcludeMessage() {
    for (const WipedGlobal& g : r_.wipedGlobals) {
      Warning("The request stores the global \"" + g.name + "\" (" + g.stored +
              "), but the file's top-level statements set it again when quorvel loads the file "
              "before ResultHTML, which sees " +
              (g.afterReload.empty() ? std::string("it no more") : g.afterReload) +
              ". Declare it without a value (var " + g.name + ";) to keep it.");
    }
    // Without splitting, the pieces left unsent are dropped by quorvel.
    if (!r_.splitLongMessages && !r_.unsent.empty()) {
      Warning("The message is longer than one piece of " + std::to_string(r_.pieceLength) +
              " characters: without -B quorvel sends only the first piece and drops the rest.");
    }
    // Warns only when the cap of kMaxPieces was reached with text left over and no failure stopped
    // the sends earlier.
    if (r_.pieces.size() >= static_cast<size_t>(kMaxPieces) && !r_.unsent.empty() &&
        !r_.stoppedByFailure) {
      Warning("Only the first " + std::to_string(kMaxPieces) + " pieces are shown.");
    }
    if (options_.formPage && r_.kind != "FORM") {
      Warning("The form page " + *options_.formPage +
              " was not used: the scenario fills in no form.");
    }
    if (r_.unusedPages > 0) {
      Warning(std::to_string(r_.unusedPages) + " saved page(s) were not used: the message has " +
              std::to_string(r_.pieces.size()) + " piece(s) and each takes one page.");
    }
  }

  // insert().second is true only the first time a text is seen, so the report keeps each text
  // once, in the order first found.
  void Problem(const std::string& text) {
    if (problemsSeen_.insert(text).second) r_.problems.push_back(text);
  }
  void Warning(const std::string& text) {
    if (warningsSeen_.insert(text).second) r_.warnings.push_back(text);
  }

  const CheckOptions& options_;
  CheckReport& r_;
  std::set<std::string> problemsSeen_;
  std::set<std::string> warningsSeen_;
};

}  // namespace

// The Judge lives only for this call; all it finds is written into the report.
void JudgeCheck(const CheckOptions& options, CheckReport& report) { Judge(options, report).Run(); }

}  // namespace quorvel::check
