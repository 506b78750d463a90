// The page's own clock: virtual time that runs as far as the program allows it, as fast as the
// page goes, and stands still while the page waits for the network.
#include <algorithm>
#include <utility>

#include "browser/chromium/chromium_host.h"
#include "support/error.h"

namespace quorvel::chromium {

namespace {

constexpr char kRunUnlessFetching[] = "pauseIfNetworkFetchesPending";
// How often an allowance compares the page's clock with the wall clock.
constexpr auto kLookInterval = std::chrono::milliseconds(100);
// How far the page's clock may fall behind the wall clock before it is made to catch up.
constexpr double kLagMilliseconds = 50;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

void ChromiumBrowser::SetPageClockPolicy(const json& policy) {
  host_->Connection().Send("Emulation.setVirtualTimePolicy", policy, sessionId_);
}

std::optional<double> ChromiumBrowser::PageTimeNow() {
  try {
    json reply = host_->Connection().Call(
        "Runtime.evaluate", {{"expression", "Date.now()"}, {"returnByValue", true}}, sessionId_);
    json value = reply.value("result", json::object()).value("value", json());
    if (reply.contains("exceptionDetails") || !value.is_number()) return std::nullopt;
    return value.get<double>();
  } catch (const Error&) {
    // The page is between two documents, or gone; the next look asks again.
    return std::nullopt;
  }
}

void ChromiumBrowser::AllowPageTime(int pageMilliseconds) {
  EnsurePage();
  pageClock_.virtualTime = true;
  pageClock_.allowance = true;
  pageClock_.allowed = pageMilliseconds;
  pageClock_.followingLoad = false;
  pageClock_.catchingUp = false;
  pageClock_.grantEnded = false;
  pageClock_.startPageTime = PageTimeNow();
  pageClock_.startRealTime = Clock::now();
  pageClock_.nextLook = pageClock_.startRealTime + kLookInterval;
  SetPageClockPolicy({{"policy", kRunUnlessFetching}, {"budget", pageMilliseconds}});
}

bool ChromiumBrowser::PageTimeUsedUp() {
  host_->Poll();
  if (pageClock_.allowance && (pageClock_.grantEnded || Clock::now() >= pageClock_.nextLook)) {
    ReconsiderAllowance();
  }
  return !pageClock_.allowance;
}

void ChromiumBrowser::ReconsiderAllowance() {
  PageClock& clock = pageClock_;
  clock.nextLook = Clock::now() + kLookInterval;
  bool ended = std::exchange(clock.grantEnded, false);
  if (!clock.startPageTime) {
    // Without the page's clock to compare, the first grant is the whole allowance.
    if (ended) clock.allowance = false;
    return;
  }
  std::optional<double> now = PageTimeNow();
  if (!now) return;
  double used = *now - *clock.startPageTime;
  double left = clock.allowed - used;
  if (left < 1) {
    clock.allowance = false;
    return;
  }
  // The page's clock stands still while the page waits for the network. A request that takes
  // long (a long poll, a slow analytics script) must not keep the page's own timers from
  // falling due as they would on the wall clock: the page never runs slower than it.
  double behind = MillisecondsSince(clock.startRealTime) - used;
  if (behind > kLagMilliseconds) {
    clock.catchingUp = true;
    SetPageClockPolicy({{"policy", "advance"}, {"budget", std::min(behind, left)}});
  } else if (ended || clock.catchingUp) {
    clock.catchingUp = false;
    SetPageClockPolicy({{"policy", kRunUnlessFetching}, {"budget", left}});
  }
}

void ChromiumBrowser::HoldPageClock() {
  if (!pageClock_.virtualTime || sessionId_.empty()) return;
  pageClock_.allowance = false;
  pageClock_.followingLoad = false;
  SetPageClockPolicy({{"policy", "pause"}});
}

void ChromiumBrowser::OnPageTimeUsedUp() {
  if (pageClock_.allowance) pageClock_.grantEnded = true;
}

void ChromiumBrowser::GivePageAMoment(int milliseconds) {
  if (!pageClock_.allowance) SetPageClockPolicy({{"policy", "advance"}, {"budget", milliseconds}});
  auto& c = host_->Connection();
  auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (auto now = Clock::now(); now < end && !c.Closed(); now = Clock::now()) {
    c.WaitForInput(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1));
  }
}

void ChromiumBrowser::FollowLoadOnPageClock() {
  if (!pageClock_.virtualTime || pageClock_.allowance || sessionId_.empty()) return;
  if (!pendingNavigation_ && loadingFrames_.empty()) {
    pageClock_.followingLoad = false;
    return;
  }
  // A held clock would stop the load: the browser finishes a load only as its page's time
  // goes on. The page gets the time that really passes while the load is followed, never more,
  // so that it runs no further ahead than on the wall clock.
  auto now = Clock::now();
  if (!pageClock_.followingLoad) {
    pageClock_.followingLoad = true;
    pageClock_.lastGrant = now;
    return;
  }
  auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - pageClock_.lastGrant);
  if (passed.count() < 1) return;
  pageClock_.lastGrant = now;
  SetPageClockPolicy({{"policy", kRunUnlessFetching}, {"budget", passed.count()}});
}

}  // namespace quorvel::chromium
