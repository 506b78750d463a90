#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/failed_page.h"
#include "app/run_notices.h"
#include "browser/browser.h"
#include "browser/browser_environment.h"
#include "browser/match_pattern.h"
#include "browser/real_send_browser.h"
#include "root/code_prompt.h"
#include "run/run_context.h"
#include "run/settings_store.h"
#include "run/stored_layouts.h"
#include "scenario/send_protocol.h"
#include "support/base/error_or.h"
#include "support/clock.h"
#include "support/message_boxes.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/run_log.h"
#include "support/timer.h"
#include "support/transliteration.h"
#include "support/ui_mode.h"

namespace quorvel {

// What the run root is built from. The real run takes RunRootParts::Real; tests hand in
// fakes.
struct RunRootParts {
  std::unique_ptr<MessageBoxes> boxes;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<Timer> abortTimer;         // bounds one navigation wait
  std::unique_ptr<Timer> runTimeLimitTimer;  // the run time limit
  FillerSource filler;                       // the filler of scrambled passwords
  std::unique_ptr<MessagePump> pump;         // the user-interface thread's message processing
  // Makes the first browser of the run; the real one starts Chromium when it is first used.
  std::function<std::unique_ptr<Browser>()> browserFactory;
  // Makes the prompt that asks a person for a picture code.
  std::function<std::unique_ptr<CodePrompt>(MessagePump&)> codePromptFactory;
  // The waits of the browser operations and after a sent form; fixed for real runs but for the
  // clock they settle on, which the environment chooses.
  BrowserTiming browserTiming;
  SendTiming sendTiming;
  // What a person watching sees of a send while it runs. Without one nothing is shown; with
  // one, every box and code prompt first takes it away.
  std::unique_ptr<Progress> progress;
  // Writes a line on standard error for the person or job that started the run,
  // whatever the mode of the message boxes; nothing is written without one.
  std::function<void(const std::string&)> printNotice;

  // The parts of a real run: boxes of the mode, the per-user settings file, the system clock,
  // Qt timers (disabled; 90000 ms and 180000 ms), the kernel's random source, a status line
  // when standard error is a terminal, notices on standard error, and the settling clock of
  // QUORVEL_REAL_TIME_WAITS.
  static RunRootParts Real(UiMode mode);
};

class ScriptHost;
class RootObject;
class CodeRequest;

// The composition root of one run: it owns the components of the run (the log, the browsers,
// the script host, the scenario operations, the boxes) and the values the run carries (run
// settings, stored settings, run state). Every operation of the run reaches the components
// through it.
class RunRoot {
 public:
  static constexpr int kAbortTimerMilliseconds = 90000;
  static constexpr int kRunTimeLimitTimerMilliseconds = 180000;

  // Builds the run root from its parts, or gives the reason it cannot.
  static ErrorOr<std::unique_ptr<RunRoot>> Create(RunRootParts parts);

  ~RunRoot();
  RunRoot(const RunRoot&) = delete;
  RunRoot& operator=(const RunRoot&) = delete;

  // The run log's one writing operation; see FileRunLog.
  void WriteLog(const std::string& text) { log_->WriteLog(text); }

  MessageBoxes& Boxes() { return *parts_.boxes; }
  // Where every text of the run goes by its mode. The run's parts that write diagnostics (the
  // browser's notes, the kept page, the run sequence and the sends) all go through this one, so
  // that -DM shows as a box each entry that -D writes, in the order of the log.
  RunNotices& Notices() { return *notices_; }
  SettingsStore& Store() { return *parts_.store; }
  const FillerSource& Filler() const { return parts_.filler; }
  Transliterator& Transliteration() { return transliterator_; }
  MessagePump& Pump() { return *parts_.pump; }
  // The run time limit's timer; the first send arms it (see ScenarioCalls).
  Timer& RunTimeLimit() { return *parts_.runTimeLimitTimer; }
  // The progress of the sends; shows nothing in quiet mode.
  Progress& SendProgress() { return *sendProgress_; }
  // The browser of the newest window: a page that opened a pop-up hands over to the pop-up.
  Browser& CurrentBrowser() { return *currentBrowser_; }
  BrowserEnvironment& BrowserEnv() { return *browserEnvironment_; }
  ScenarioOperations& Scenario() { return *scenario_; }
  // Keeps the page of a failed send beside the log in debug mode.
  FailedPageKeeper& PageKeeper() { return *pageKeeper_; }

  RunSettings& Settings() { return settings_; }
  StoredSettings& Stored() { return stored_; }
  RunState& State() { return state_; }

  // Whether the run time limit has passed. When it passes, the automatic-shutdown entry is
  // written to the log (whatever the debug mode) and the run is asked to quit: every wait ends,
  // an open box or dialog closes, and the run sequence ends the run with status 0 and nothing
  // more (no box, no hang-up).
  bool TimeLimitReached() const { return timeLimitReached_; }

 private:
  explicit RunRoot(RunRootParts parts);

  // Publishes the root object in the script host, builds the browser operations, the send and
  // its browser side over them, and makes the first browser the current browser with its user
  // agent.
  void ConnectComponents();
  // A page asked for a new window: its browser becomes the current browser for every later
  // operation; the earlier browsers keep their pages and are no longer used.
  void AdoptPopUp(std::unique_ptr<Browser> browser);
  void AdoptBrowser(Browser& browser);
  // The run time limit's timer fired; see TimeLimitReached.
  void EndRunAtTimeLimit();

  RunRootParts parts_;
  RunSettings settings_;
  StoredSettings stored_;
  RunState state_;
  Transliterator transliterator_;
  std::unique_ptr<RunLog> log_;
  std::unique_ptr<RunNotices> notices_;
  // Components in creation order; they are freed in reverse, the browsers last.
  std::unique_ptr<Browser> firstBrowser_;
  std::vector<std::unique_ptr<Browser>> popUps_;
  Browser* currentBrowser_ = nullptr;
  std::unique_ptr<ScriptHost> scriptHost_;
  MatchPattern matcher_;
  std::unique_ptr<Progress> sendProgress_;
  std::unique_ptr<BrowserEnvironment> browserEnvironment_;
  std::unique_ptr<RealSendBrowser> sendBrowser_;
  std::unique_ptr<CodePrompt> codePrompt_;
  std::unique_ptr<CodeRequest> codeRequest_;
  std::shared_ptr<RootObject> root_;
  std::unique_ptr<ScenarioOperations> scenario_;
  std::unique_ptr<FailedPageKeeper> pageKeeper_;
  bool timeLimitReached_ = false;
};

}  // namespace quorvel
