#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/run_notices.h"
#include "app/run_record.h"
#include "app/run_root.h"
#include "app/scenario_calls.h"
#include "app/scenario_sender.h"

namespace quorvel {

// The sends through one scenario with the run root's components: the browser is started
// before the first piece, each piece goes through the scenario operations, its outcome becomes
// the run's result and error text, and a sent piece is followed by the pause the scenario asked
// for. One sender serves the whole run: the browser's start and the newest pause carry over
// from one scenario to the next.
class RealScenarioSender : public ScenarioSender {
 public:
  // Every piece tried, and what is left to send, goes into `record`.
  RealScenarioSender(RunRoot& run, RunNotices& notices, RunRecord& record);

  // Shows the scenario's help with -H (not in quiet mode), then sends the message piece by
  // piece: only the first piece unless the scope is All. A failed send ends the run with a
  // failure report unless quiet mode is on; then the scenario stops sending.
  std::optional<RunEnd> SendThroughScenario(PieceScope scope) override;

 private:
  // What comes after one piece: the next piece (or the next scenario), or the end of the run.
  struct AfterSend {
    AfterPiece next = AfterPiece::GoOn;
    std::optional<RunEnd> runEnd;
  };

  // Sends one piece, the next number's, and records its outcome as the run's result and error
  // text, and what is left once it was sent. The page of a failed send is kept first (see
  // FailedPageKeeper).
  AfterSend SendOnePiece(const std::string& piece);
  // Sends the piece through the scenario; while its request may be on its way, the record a
  // terminating signal leaves holds it as `inFlight`.
  SendOutcome SendWatched(const PieceRecord& inFlight);
  // Without -B a message longer than one piece sends its first piece only: the rest is named,
  // never dropped without a word.
  void TellUnsent(const std::string& unsent);
  // Makes sure the browser runs before a piece is sent; a browser that cannot be started ends
  // the run like a run root that cannot be created.
  std::optional<RunEnd> OpenBrowser();
  // After a piece was accepted: processes messages and sleeps as long as the scenario last
  // asked.
  void PauseAfterSend();
  // The end of the run once its time limit has passed: status 0 and nothing more.
  std::optional<RunEnd> TimeLimitEnd() const;

  RunRoot& run_;
  RunNotices& notices_;
  RunRecord& record_;
  ScenarioCalls calls_;
  bool visibleWindowAsked_ = false;
  bool browserOpened_ = false;  // the first opening starts the browser process
  int32_t pauseCount_ = 0;      // the newest pause a scenario asked for
  // The current scenario's sends: the text not sent yet, the number its next piece carries and
  // the scenario's maximum piece length.
  std::string unsent_;
  int nextNumber_ = 0;
  int32_t maximumLength_ = 0;
};

}  // namespace quorvel
