#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/send_browser.h"
#include "scenario/script_value.h"
#include "scenario/send_notice.h"
#include "support/base/error_or.h"
#include "support/message_pump.h"
#include "support/progress.h"

namespace quorvel {

class ScriptHost;

// Whether a scenario is told to transliterate the message (the send arguments' third value).
enum class Transliteration { kOn, kOff };

// What a scenario operation needs to know of the run: the scenario and the values it is handed.
struct ScenarioContext {
  std::string scenarioName;  // the name as given, the first field of the result entry
  std::string scenarioFile;  // the file that name resolved to; loaded before each call sequence
  Transliteration transliteration = Transliteration::kOn;
  std::string login;     // the operator login; empty when none is stored
  std::string password;  // the operator password in plain text; empty when none is stored
};

// How a send ended: it ran its course, whatever its result; or the run was asked to quit (its
// time limit passed) in the middle of it, and nothing more of it was done, not even its result
// entry.
enum class SendEnd { kCompleted, kRunQuit };

// What became of a piece, for a caller deciding what to do next: sent (judged and accepted);
// refused (judged and not accepted: the site said no); passing (a retry may succeed: no HTTP
// answer, a browser that failed before the request left, a gateway's 5xx answer to a scenario
// that does not judge pages); lasting (no retry can help: an empty message or phone, a body its
// charset cannot hold, a scenario that fails before its request leaves); unknown (the request
// left but its answer could not be judged: a crash, the time limit; a retry may send twice).
enum class PieceOutcome { kSent, kRefused, kPassing, kLasting, kUnknown };

// The word a caller reads for an outcome: "sent", "refused", "passing", "lasting", "unknown".
const char* PieceOutcomeWord(PieceOutcome outcome);

// Where the request of a piece's send stands, for a run that must say what became of the piece
// should it end in the middle of the send: its request may be leaving now (a load or a form's
// submission begins), or it turned out that nothing of it left (the load found no server, the
// page loaded was only the form's, the form was not submitted).
enum class PieceRequest { kMayLeave, kNotLeft };

// What one send of one message piece came to. The run decides from it; nothing of it is left
// behind in run-wide state.
struct SendOutcome {
  // 200 when the scenario accepted the answer to this send's own request, 0 when it did not
  // (or, for a scenario that accepts every page, the server answered with an HTTP error), -1
  // when no answer was judged: none came, the page could not be read, or the page shown was
  // left from an earlier load.
  int32_t result = -1;
  bool judged = false;  // a page was handed to the scenario's ResultHTML
  // "OK" or ResultHTML's answer ("HTTP 500 Internal Server Error" when a scenario that accepts
  // every page got an HTTP error); empty when no page was judged.
  std::string verdict;
  // Why the send failed, for the failure report and the result entry; never empty when the
  // piece was not sent; empty when sent.
  std::string errorText;
  // The pause the scenario asked for after this send (Timeout's answer); none when the send
  // ended before it was asked.
  std::optional<int32_t> pauseCount;
  SendEnd end = SendEnd::kCompleted;
  // The result entry of the log (scenario name, phone, verdict, error text and piece, TAB
  // between them), for the run to write when it logs results; none when the send stopped
  // before it called the scenario or was cut short.
  std::optional<std::string> resultEntry;
  PieceOutcome outcome = PieceOutcome::kLasting;  // what became of the piece
  std::optional<int> httpStatus = {};             // the status of the answer to this send's request
};

// The contract between the program and a scenario file: one send of one message piece, the
// verdict on the resulting page, the maximum piece length and the help text. It shows nothing,
// logs nothing and arms nothing: what a person or the log is to hear of an operation goes to
// the NoticeSink it is handed, and the run decides by its mode where each notice goes.
class ScenarioOperations {
 public:
  struct Services {
    ScriptHost& scriptHost;
    SendBrowser& browser;
    // Read for the run's quit request only: every step of a send ends the send once it is set.
    MessagePump& pump;
  };

  explicit ScenarioOperations(Services services);

  // Sends one piece through the scenario file and judges the resulting page. The failures of
  // the browser and of a scenario function are failure notices; the diagnostics of the send are
  // diagnostic notices, in the order the send meets them.
  SendOutcome SendPiece(const ScenarioContext& context, const std::string& phone,
                        const std::string& piece, NoticeSink& notices);
  // The scenario's maximum piece length; 160 when it gives none. A scenario whose MaxLength
  // cannot be called for another reason than its absence (a syntax error, a failure inside it)
  // gets 160 too, with a debug note that says why.
  int32_t MaxPieceLength(const ScenarioContext& context, NoticeSink& notices);
  // The scenario's help text, or the failure report ("QUORVEL(223) Нет информации о файле
  // скрипта: " and the file) when it has none.
  ErrorOr<std::string> HelpText(const ScenarioContext& context);
  // The same, and when there is no help text a diagnostic ("Help: " and the engine's reason, with
  // the file and line of a syntax error) tells the scenario's author why.
  ErrorOr<std::string> HelpText(const ScenarioContext& context, NoticeSink& notices);
  // Where a send reports the steps of a form to a person watching; nowhere until set.
  void SetProgress(Progress& progress) { progress_ = &progress; }
  // Who hears where the request of each send stands: told kMayLeave before anything of the
  // request can leave and kNotLeft when it turns out nothing did. Nobody until set.
  void SetRequestWatch(std::function<void(PieceRequest)> watch) { watch_ = std::move(watch); }

 private:
  struct Verdict {
    bool judged = false;
    // The scenario has no ResultHTML: it accepts every page the server answers without error.
    bool acceptsEveryPage = false;
    bool scenarioFailed = false;  // ResultHTML failed: the answer was not judged after all
    // Why the page could not be read (tagged); none when it was read.
    std::optional<std::string> unreadable;
    std::string text;  // "OK" or ResultHTML's answer
    // What replaces the send's error text: any answer but "OK" (an empty one too, which
    // clears it), or the failure of ResultHTML. None when the page was accepted as "OK" or
    // not judged.
    std::optional<std::string> errorText;
  };

  // One send's own values, so that its steps need not be handed them one by one.
  struct Send {
    const ScenarioContext& context;
    std::string phone;  // without the leading "+"
    const std::string& piece;
    NoticeSink& notices;
    SendOutcome outcome;
    bool requestLeft = false;  // the send's request (a load, a form's submission) went out
    bool loadFailed = false;   // the browser failed while loading; nothing is judged
    // What a failure before a page was judged makes of the piece when nothing else says.
    std::optional<PieceOutcome> failureKind;
  };

  bool QuitRequested() const { return s_.pump.QuitRequested(); }
  // A diagnostic notice of the send.
  static void Diagnose(Send& send, const std::string& text);
  void LoadScenario(const ScenarioContext& context);
  // Calls a scenario function and converts its value to text; none when the run was asked to
  // quit meanwhile (a scenario function may have asked a person for a picture code).
  std::optional<std::string> CallText(const std::string& name,
                                      const std::vector<ScriptValue>& args);
  // The five send arguments: phone, message, transliterate, login, password.
  static std::vector<ScriptValue> SendArguments(const Send& send, const std::string& message);
  // The scenario calls of a send, from the load of its file to its Timeout; scenario failures
  // are raised and end them (see SendPiece).
  SendEnd CallScenario(Send& send);
  // The request of the current piece as the scenario answers it, and the steps of each kind
  // of send; each sets the outcome's result, verdict and error text. A GET loads and judges;
  // a POST asks for its body first; a FORM fills in and sends a form on the loaded page. Each
  // gives SendEnd::kRunQuit as soon as the run has been asked to quit.
  std::optional<PageRequest> AskRequest(Send& send);
  SendEnd LoadAndJudge(Send& send, PageRequest request);
  SendEnd SendForm(Send& send, const PageRequest& request);
  SendEnd SendPost(Send& send, PageRequest request);
  SendEnd Load(Send& send, const RequestPlan& plan);
  // Hands the page text to the scenario's ResultHTML and takes its answer as the verdict;
  // none when the run was asked to quit meanwhile.
  std::optional<Verdict> JudgePage(Send& send);
  // Judges the answer to the send's own request: none, a stale page or an unreadable one is not
  // judged and fails the send; `formInPlace` lets a form whose scripts answered on the page
  // itself (nothing was requested) be judged as it stands.
  enum class InPlaceAnswer { kRefused, kJudged };
  SendEnd JudgeAnswer(Send& send, InPlaceAnswer inPlace);
  SendEnd TakeVerdict(Send& send, const RequestAnswer& answer);
  // Sets the outcome's result, reason and kind for a send that judged no answer.
  static void NotJudged(Send& send, std::string reason, PieceOutcome kind);
  static PieceOutcome FinalOutcome(const Send& send);
  static std::string ResultEntry(const Send& send);
  // Tells the request watch, when there is one.
  void TellWatch(PieceRequest state) const;

  Services s_;
  std::function<void(PieceRequest)> watch_;
  NoProgress noProgress_;
  Progress* progress_ = &noProgress_;
};

}  // namespace quorvel
