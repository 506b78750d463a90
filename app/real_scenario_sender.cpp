#include "app/real_scenario_sender.h"

#include <climits>
#include <cstdlib>
#include <exception>

#include "app/run_sequence.h"
#include "app/signal_record.h"
#include "browser/navigation.h"
#include "run/message_pieces.h"
#include "support/base/text_utils.h"
#include "support/error.h"
#include "support/text_codec.h"
#include "support/ui_mode.h"

namespace quorvel {

RealScenarioSender::RealScenarioSender(RunRoot& run, RunNotices& notices, RunRecord& record)
    : run_(run),
      notices_(notices),
      record_(record),
      calls_(ScenarioCalls::Services{run.Scenario(), run.Pump(), run.RunTimeLimit(), notices,
                                     run.Settings(), run.Stored(), run.State()}) {}

std::optional<RunEnd> RealScenarioSender::TimeLimitEnd() const {
  if (run_.TimeLimitReached()) return RunEnd{0};
  return std::nullopt;
}

std::optional<RunEnd> RealScenarioSender::SendThroughScenario(PieceScope scope) {
  const RunSettings& settings = run_.Settings();
  if (!settings.quiet && settings.help) {
    notices_.Diagnose("Call Help JavaScript");
    calls_.ShowHelp();
    if (std::optional<RunEnd> end = TimeLimitEnd()) return end;
  }
  if (settings.noPhone) return std::nullopt;

  const int32_t maximumLength = calls_.MaxPieceLength();
  const int pieces = scope == PieceScope::All ? CountPieces(settings.message, maximumLength) : 1;
  const int firstNumber = FirstPieceNumber();
  std::optional<RunEnd> runEnd;
  unsent_ = settings.message;
  nextNumber_ = firstNumber;
  maximumLength_ = maximumLength;
  record_.scenario = run_.State().scenarioName;
  record_.unsent = AsMessageText(unsent_);
  record_.nextPieceNumber = nextNumber_;
  PublishSignalRecord(record_);
  std::string left = SendPieces(
      settings.message, maximumLength, scope,
      [&](int number, const std::string& piece) {
        run_.SendProgress().Send(run_.State().scenarioName, number, pieces);
        runEnd = OpenBrowser();
        if (runEnd) return AfterPiece::Stop;
        AfterSend after = SendOnePiece(piece);
        runEnd = after.runEnd;
        return runEnd ? AfterPiece::Stop : after.next;
      },
      INT_MAX, firstNumber);
  if (!runEnd && scope == PieceScope::FirstOnly && !left.empty() && !record_.pieces.empty() &&
      record_.pieces.back().outcome == PieceOutcome::kSent) {
    TellUnsent(left);
  }
  return runEnd;
}

SendOutcome RealScenarioSender::SendWatched(const PieceRecord& inFlight) {
  // While the piece's request may be on its way, a signal that ends the run leaves it in the
  // record as unknown; before it leaves and once it is known not to have left, as not tried.
  ScenarioOperations& scenario = run_.Scenario();
  scenario.SetRequestWatch([this, &inFlight](PieceRequest request) {
    PublishSignalRecord(record_, request == PieceRequest::kMayLeave ? &inFlight : nullptr);
  });
  struct Unwatch {
    ScenarioOperations& scenario;
    ~Unwatch() { scenario.SetRequestWatch({}); }
  } unwatch{scenario};
  return calls_.SendPiece(run_.Settings().phone, inFlight.text);
}

void RealScenarioSender::TellUnsent(const std::string& unsent) {
  // Characters, not bytes: a line break counts once.
  size_t characters = 0;
  for (unsigned char c : ReplaceAll(unsent, "\r\n", "\n")) {
    if ((c & 0xC0) != 0x80) ++characters;
  }
  const std::string text =
      std::to_string(characters) + " characters of the message were not sent; -B sends them.";
  notices_.DebugNote(text);
  notices_.ShowUnlessQuiet(text, MessageIcon::Information);
}

RealScenarioSender::AfterSend RealScenarioSender::SendOnePiece(const std::string& piece) {
  const RunSettings& settings = run_.Settings();
  RunState& state = run_.State();
  const int number = nextNumber_;
  SendOutcome outcome = SendWatched(
      PieceRecord{number, state.scenarioName, piece, PieceOutcome::kUnknown, "", "", {}});
  record_.pieces.push_back({number, state.scenarioName, piece, outcome.outcome, outcome.verdict,
                            outcome.errorText, outcome.httpStatus});
  // What is left moves on as soon as the piece is known to be sent, before the pause after it:
  // a run that ends in the pause must not have the piece sent again.
  if (outcome.outcome == PieceOutcome::kSent) {
    unsent_ = CutNextPiece(unsent_, nextNumber_, maximumLength_).remaining;
    ++nextNumber_;
    record_.unsent = AsMessageText(unsent_);
    record_.nextPieceNumber = nextNumber_;
  }
  PublishSignalRecord(record_);
  // Before anything else is done: the page of a failed send is what its author needs to see.
  run_.PageKeeper().AfterSend(outcome);
  if (outcome.end == SendEnd::kRunQuit) return {AfterPiece::Stop, RunEnd{0}};
  if (std::optional<RunEnd> end = TimeLimitEnd()) return {AfterPiece::Stop, end};
  state.result = outcome.result;
  state.errorText = outcome.errorText;
  if (outcome.pauseCount) pauseCount_ = *outcome.pauseCount;
  if (state.result != 200) {
    if (settings.quiet) return {AfterPiece::Stop, std::nullopt};
    notices_.Show(RunSequence::FailureReport(state.errorText), MessageIcon::Error);
    if (std::optional<RunEnd> end = TimeLimitEnd()) return {AfterPiece::Stop, end};
    return {AfterPiece::Stop, RunEnd{state.result}};
  }
  PauseAfterSend();
  if (std::optional<RunEnd> end = TimeLimitEnd()) return {AfterPiece::Stop, end};
  return {AfterPiece::GoOn, std::nullopt};
}

std::optional<RunEnd> RealScenarioSender::OpenBrowser() {
  BrowserEnvironment& env = run_.BrowserEnv();
  try {
    // The proxy shapes the browser's start, so it goes to the browser with the start. Its
    // credentials answer the proxy's challenge; they never become part of an address.
    if (run_.Settings().proxyFlag && !run_.Settings().proxyAddress.empty()) {
      env.proxy = {run_.Settings().proxyAddress, run_.Stored().proxyUser,
                   run_.Stored().proxyPassword};
    }
    Browser& browser = run_.CurrentBrowser();
    if (run_.Settings().visibleWindow && !visibleWindowAsked_) {
      visibleWindowAsked_ = true;
      // Without a display the browser can only run headless; the run goes on regardless.
      if (!DisplayAvailable()) {
        notices_.ShowUnlessQuiet("Нет дисплея: окно браузера не будет показано (-V).",
                                 MessageIcon::Information);
      }
      browser.SetVisible(true);
    }
    if (!browserOpened_) run_.SendProgress().Step(ProgressStep::StartingBrowser);
    StartBrowser(env);
    browserOpened_ = true;
  } catch (const std::exception& e) {
    const std::string failure = TaggedText(LocationTag::BrowserStart, e.what());
    // Nothing left: a later run may find the browser able to start.
    record_.Decide(PieceOutcome::kPassing, failure);
    PublishSignalRecord(record_);
    notices_.Show(failure, MessageIcon::Error);
    return RunEnd{0};
  }
  return std::nullopt;
}

void RealScenarioSender::PauseAfterSend() {
  MessagePump& pump = run_.Pump();
  // Six rounds of 10 ms per unit; 64 bits so that a large answer cannot wrap around.
  int64_t rounds = int64_t{pauseCount_} * 6;
  if (rounds > 0) run_.SendProgress().Step(ProgressStep::Pausing);
  for (; rounds > 0 && !pump.QuitRequested(); --rounds) {
    pump.ProcessMessages();
    pump.Sleep(10);
  }
}

}  // namespace quorvel
