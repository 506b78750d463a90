#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/send_browser.h"
#include "scenario/script_value.h"
#include "support/message_boxes.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/run_context.h"
#include "support/timer.h"

namespace quorvel {

class ScriptHost;

// What one send of one message piece came to. The run sequence decides from it; nothing of it
// is left behind in run-wide state.
struct SendOutcome {
  // 200 when the scenario accepted the resulting page, 0 when it did not, -1 when no page was
  // judged.
  int32_t result = -1;
  bool judged = false;    // a page was handed to the scenario's ResultHTML
  std::string verdict;    // "OK" or ResultHTML's answer; empty when no page was judged
  std::string errorText;  // why the send failed, for the failure report; empty when sent
  // The pause the scenario asked for after this send (Timeout's answer); none when the send
  // ended before it was asked.
  std::optional<int32_t> pauseCount;
  // The run was asked to quit (its time limit passed) in the middle of the send: nothing more
  // of it was done, not even its result entry.
  bool cutShort = false;
};

// The contract between the program and a scenario file: one send of one message piece, the
// verdict on the resulting page, the maximum piece length and the help text.
class ScenarioOperations {
 public:
  struct Services {
    ScriptHost& scriptHost;
    SendBrowser& browser;
    // Read for the run's quit request only: every step of a send ends the send once it is set.
    MessagePump& pump;
    MessageBoxes& messageBoxes;
    Timer& runTimeLimitTimer;
    std::function<void(const std::string& entry)> writeLog;
    const RunSettings& settings;
    const StoredSettings& stored;
    const RunState& state;  // the current scenario's name and file
  };

  explicit ScenarioOperations(Services services);

  // Sends one piece through the current scenario file and judges the resulting page. Failures
  // of the browser are shown as they happen (unless the run is quiet); a failing scenario
  // function is shown unless `quiet`.
  SendOutcome SendPiece(const std::string& phone, const std::string& piece, bool quiet);
  // The scenario's maximum piece length; 160 when it gives none.
  int32_t MaxPieceLength();
  // Shows the scenario's help text.
  void ShowHelp();
  // Where a send reports the steps of a form to a person watching; nowhere until set.
  void SetProgress(Progress& progress) { progress_ = &progress; }

 private:
  struct Verdict {
    bool judged = false;
    std::string text;  // "OK" or ResultHTML's answer
    // What replaces the send's error text: any answer but "OK" (an empty one too, which
    // clears it), or the failure of ResultHTML. None when the page was accepted as "OK" or
    // not judged.
    std::optional<std::string> errorText;
  };

  // A diagnostic: a box with -DM (quiet mode too), then a log entry with -D.
  void Diagnose(const std::string& text);
  void LoadScenario();
  // Calls a scenario function and converts its value to text.
  std::string CallText(const std::string& name, const std::vector<ScriptValue>& args);
  // The five send arguments: phone, message, transliterate, login, password.
  std::vector<ScriptValue> SendArguments(const std::string& phone,
                                         const std::string& message) const;
  void ArmRunTimeLimit();
  // Ends the send (see SendOutcome::cutShort) once the run has been asked to quit.
  void StopIfQuitRequested() const;
  // The request of the current piece as the scenario answers it, and the steps of each kind
  // of send; each sets the outcome's result, verdict and error text. A GET loads and judges;
  // a POST asks for its body first; a FORM fills in and sends a form on the loaded page.
  PageRequest AskRequest(const std::string& phone, const std::string& piece);
  void LoadAndJudge(PageRequest request, SendOutcome& outcome);
  void SendForm(const PageRequest& request, const std::string& phone, const std::string& piece,
                SendOutcome& outcome);
  void SendPost(PageRequest request, const std::string& phone, const std::string& piece,
                SendOutcome& outcome);
  void Load(const RequestPlan& plan);
  // Hands the page text to the scenario's ResultHTML and takes its answer as the verdict.
  Verdict JudgePage();
  void TakeVerdict(SendOutcome& outcome);
  void WriteResultEntry(const std::string& phone, const std::string& piece,
                        const SendOutcome& outcome);

  Services s_;
  NoProgress noProgress_;
  Progress* progress_ = &noProgress_;
  // The result entry of the log names the newest verdict of the run, also for a send that
  // judged no page.
  std::string lastVerdict_;
};

}  // namespace quorvel
