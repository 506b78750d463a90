#include "browser/navigation.h"

#include <cstdlib>
#include <cstring>

#include "support/base/text_utils.h"

namespace quorvel {

namespace {

bool Stopped(BrowserEnvironment& env) { return env.abortFlag || env.pump.QuitRequested(); }

int PollMilliseconds(const BrowserEnvironment& env) {
  return env.timing.clock == SettlingClock::Page ? env.timing.pageClockPollMilliseconds
                                                 : env.timing.pollMilliseconds;
}

// Waits while the current browser loads. On the page clock the browser itself lets the page
// have the real time that passes meanwhile (see Browser::AllowPageTime).
void BusyPhase(BrowserEnvironment& env) {
  while (!Stopped(env) && env.currentBrowser().Busy()) {
    env.pump.ProcessMessages();
    env.pump.Sleep(PollMilliseconds(env));
  }
}

// The page has to stay complete for settlingRounds polls of the wall clock.
void SettleOnWallClock(BrowserEnvironment& env) {
  if (env.progress) env.progress->Step(ProgressStep::Settling);
  for (int round = 0; round < env.timing.settlingRounds; ++round) {
    if (Stopped(env) || env.currentBrowser().GetReadyState() != ReadyState::Complete) break;
    env.pump.ProcessMessages();
    env.pump.Sleep(env.timing.pollMilliseconds);
  }
}

}  // namespace

void RunPageClock(BrowserEnvironment& env, int pageMilliseconds, int realMilliseconds,
                  OnNewLoad onNewLoad) {
  Browser* allowed = &env.currentBrowser();
  if (onNewLoad == OnNewLoad::EndTheWait && allowed->GetReadyState() != ReadyState::Complete) {
    return;
  }
  allowed->AllowPageTime(pageMilliseconds);
  // A page whose request never ends keeps its clock standing for ever; the wait still ends
  // when the same wait on the wall clock would have.
  const long long deadline = env.pump.MonotonicMilliseconds() + realMilliseconds;
  while (!Stopped(env) && env.pump.MonotonicMilliseconds() < deadline) {
    env.pump.ProcessMessages();
    Browser& current = env.currentBrowser();
    if (&current != allowed) {
      // A pop-up became the page. The page it came from runs out its time on its own; the
      // pop-up's load is waited for on its own, or gets the page time of this wait.
      if (onNewLoad == OnNewLoad::EndTheWait) return;
      allowed = &current;
      allowed->AllowPageTime(pageMilliseconds);
      continue;
    }
    if (onNewLoad == OnNewLoad::EndTheWait && current.GetReadyState() != ReadyState::Complete) {
      break;
    }
    if (current.PageTimeUsedUp()) return;
    env.pump.Sleep(env.timing.pageClockPollMilliseconds);
  }
  // The page stops where it stands, so that it is judged as it is now and a load it began is
  // followed at the pace of the wall clock.
  if (&env.currentBrowser() == allowed) allowed->HoldPageClock();
}

void WaitForBrowser(BrowserEnvironment& env) {
  env.pump.ProcessMessages();
  BusyPhase(env);
  env.pump.ProcessMessages();
  if (env.timing.clock == SettlingClock::Wall) {
    SettleOnWallClock(env);
  } else {
    if (env.progress) env.progress->Step(ProgressStep::Settling, {}, StepCount::None);
    const int settling = env.timing.settlingRounds * env.timing.pollMilliseconds;
    if (!Stopped(env)) RunPageClock(env, settling, settling, OnNewLoad::EndTheWait);
  }
  env.pump.ProcessMessages();
  BusyPhase(env);
  env.pump.ProcessMessages();
}

PageWait WaitForPageComplete(BrowserEnvironment& env, int pollMilliseconds) {
  for (;;) {
    Browser& browser = env.currentBrowser();
    if (browser.GetReadyState() == ReadyState::Complete) return PageWait::Complete;
    if (!browser.HasDocument() && !browser.Busy()) return PageWait::NoPage;
    env.pump.ProcessMessages();
    if (env.pump.QuitRequested()) return PageWait::Quit;
    env.pump.Sleep(pollMilliseconds);
  }
}

void AbortNavigationWait(BrowserEnvironment& env) {
  env.abortFlag = true;
  if (env.abortTimer) env.abortTimer->SetEnabled(false);
}

SettlingClock SettlingClockFromEnvironment() {
  const char* wanted = std::getenv("QUORVEL_REAL_TIME_WAITS");
  return wanted != nullptr && std::strcmp(wanted, "1") == 0 ? SettlingClock::Wall
                                                            : SettlingClock::Page;
}

void StartBrowser(BrowserEnvironment& env) { env.currentBrowser().Start(env.proxy); }

ErrorOr<void> Navigate(BrowserEnvironment& env, const RequestPlan& plan) {
  if (!plan.bodyError.empty()) return ErrorOr<void>::Failure(plan.bodyError);
  try {
    if (env.abortTimer) {
      env.abortTimer->SetInterval(env.timing.abortMilliseconds);
      env.abortTimer->SetEnabled(true);
    }
    if (env.progress) env.progress->Step(ProgressStep::Loading, plan.request.address);
    env.currentBrowser().Navigate(plan);
    env.abortFlag = false;
    WaitForBrowser(env);
    if (env.abortTimer) env.abortTimer->SetEnabled(false);
    return {};
  } catch (const std::exception& error) {
    return ErrorOr<void>::Failure(error.what());
  }
}

ErrorOr<void> Navigate(BrowserEnvironment& env, const std::string& address,
                       const std::string& postData, const std::string& referer,
                       const std::string& headers) {
  return Navigate(env, PlanRequest(address, postData, referer, headers));
}

}  // namespace quorvel
