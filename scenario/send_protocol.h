#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scenario/script_value.h"
#include "support/message_boxes.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/run_context.h"
#include "support/timer.h"

namespace quorvel {

class ScriptHost;

// The browser operations one send uses. The main window connects them to its navigation, page
// text and form filling; tests connect them to recording fakes.
struct SendBrowserHooks {
  // Loads an address and waits for the page. Reports its own failures (it does not throw).
  std::function<void(const std::string& address, const std::string& postData,
                     const std::string& referer, const std::string& headers)>
      navigate;
  // Takes the page text of the current page; false when that failed (already reported).
  std::function<bool()> htmlToString;
  std::function<std::string()> pageText;
  // The address the current browser shows.
  std::function<std::string()> locationAddress;
  // Fills the form-items list from a scenario's FormItems answer and returns the value of its
  // "FORM" line (empty when there is none).
  std::function<std::string(const std::string& formItems)> loadFormItems;
  // Fills and sends the form the "FORM" line names; true when it was submitted or clicked.
  std::function<bool(const std::string& formLine)> submitForm;
};

// The waits of a send. The command line cannot change them; tests use shorter ones.
struct SendTiming {
  int settleSleeps = 501;            // after a form was sent: this many rounds of...
  int settleSleepMilliseconds = 10;  // ...a sleep of this long, then pending messages
};

// The contract between the program and a scenario file: one send of one message piece, the
// verdict on the resulting page, the maximum piece length and the help text.
class ScenarioOperations {
 public:
  struct Services {
    ScriptHost& scriptControl;
    SendBrowserHooks browser;
    MessagePump& pump;
    MessageBoxes& messageBoxes;
    Timer& terminateTimer;
    std::function<void(const std::string& entry)> writeLog;
    const RunSettings& settings;
    const StoredSettings& stored;
    RunState& state;
    SendTiming timing;
  };

  explicit ScenarioOperations(Services services);

  // Sends one piece through the current scenario file. Returns 200 when the scenario accepted
  // the resulting page, 0 when it did not, -1 when no page was judged.
  int32_t SendPiece(const std::string& phone, const std::string& piece, bool quiet);
  // Hands the page text to the scenario's ResultHTML and records its verdict.
  void JudgePage();
  // The scenario's maximum piece length; 160 when it gives none.
  int32_t MaxPieceLength();
  // Shows the scenario's help text.
  void ShowHelp();
  // Where a send reports the steps of a form to a person watching; nowhere until set.
  void SetProgress(Progress& progress) { progress_ = &progress; }

  // "OK" or the scenario's last answer to ResultHTML; empty until a page has been judged.
  const std::string& Verdict() const { return verdict_; }

 private:
  // A diagnostic: a box with -DM (quiet mode too), then a log entry with -D.
  void Diagnose(const std::string& text);
  void LoadScenario();
  // Calls a scenario function and converts its value to text.
  std::string CallText(const std::string& name, const std::vector<ScriptValue>& args);
  // The five send arguments: phone, message, transliterate, login, password.
  std::vector<ScriptValue> SendArguments(const std::string& phone,
                                         const std::string& message) const;

  Services s_;
  NoProgress noProgress_;
  Progress* progress_ = &noProgress_;
  std::string verdict_;
};

}  // namespace quorvel
