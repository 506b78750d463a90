// The page's own clock: virtual time that runs as far as the program allows it, as fast as the
// page goes, and stands still while the page waits for the network.
#include <algorithm>
#include <utility>

#include "browser/chromium/chromium_host.h"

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

void ChromiumBrowser::AskPageTime(std::function<void(std::optional<double>)> handler) {
  std::weak_ptr<int> alive = lifetime_;
  long long serial = pageClock_.serial;
  host_->Connection().Send(
      "Runtime.evaluate", {{"expression", "Date.now()"}, {"returnByValue", true}}, sessionId_,
      [this, alive, serial, handler = std::move(handler)](const devtools::Message& reply) {
        if (alive.expired() || serial != pageClock_.serial) return;
        // A page between two documents may answer with an error; the next look asks again.
        json value = reply.result.value("result", json::object()).value("value", json());
        bool told =
            !reply.errorMessage && !reply.result.contains("exceptionDetails") && value.is_number();
        handler(told ? std::optional<double>(value.get<double>()) : std::nullopt);
      });
}

void ChromiumBrowser::AllowPageTime(int pageMilliseconds) {
  EnsurePage();
  PageClock& clock = pageClock_;
  ++clock.serial;
  clock.virtualTime = true;
  clock.allowance = true;
  clock.allowed = pageMilliseconds;
  clock.followingLoad = false;
  clock.catchingUp = false;
  clock.grantEnded = false;
  clock.looking = false;
  clock.startPageTime.reset();
  clock.startUnknown = false;
  clock.startRealTime = Clock::now();
  clock.nextLook = clock.startRealTime + kLookInterval;
  // The page reads its clock before the grant below takes effect: commands of a page are
  // handled in order.
  AskPageTime([this](std::optional<double> pageNow) {
    pageClock_.startPageTime = pageNow;
    pageClock_.startUnknown = !pageNow;
  });
  SetPageClockPolicy({{"policy", kRunUnlessFetching}, {"budget", pageMilliseconds}});
}

bool ChromiumBrowser::PageTimeUsedUp() {
  host_->Poll();
  PageClock& clock = pageClock_;
  if (!clock.allowance || clock.looking) return !clock.allowance;
  if (clock.startUnknown) {
    // Without the page's clock to compare, the first grant is the whole allowance.
    if (clock.grantEnded) clock.allowance = false;
    return !clock.allowance;
  }
  if (!clock.startPageTime) return false;
  if (clock.grantEnded || Clock::now() >= clock.nextLook) {
    bool ended = std::exchange(clock.grantEnded, false);
    clock.looking = true;
    AskPageTime([this, ended](std::optional<double> pageNow) {
      pageClock_.looking = false;
      ReconsiderAllowance(pageNow, ended);
    });
  }
  return !clock.allowance;
}

void ChromiumBrowser::ReconsiderAllowance(std::optional<double> pageNow, bool grantEnded) {
  PageClock& clock = pageClock_;
  clock.nextLook = Clock::now() + kLookInterval;
  if (!pageNow || !clock.startPageTime) {
    // Asked again at the next look; an ended grant is asked about at once.
    clock.grantEnded = clock.grantEnded || grantEnded;
    return;
  }
  double used = *pageNow - *clock.startPageTime;
  double left = clock.allowed - used;
  // Date.now() counts whole milliseconds on both readings.
  if (left < 2) {
    clock.allowance = false;
    return;
  }
  // The page's clock stands still while the page waits for the network. A request that takes
  // long (a long poll, a slow analytics script) must not keep the page's own timers from
  // falling due as they would on the wall clock: the page never runs slower than it.
  double behind = MillisecondsSince(clock.startRealTime) - used;
  if (behind > kLagMilliseconds) {
    clock.catchingUp = true;
    // A clock that stands still while the page has no request in flight waits for none: the
    // full browser sometimes counts a fetch of its own after a form was posted. The page then
    // runs its remaining time as fast as it goes.
    double grant = requestsInFlight_.empty() ? left : std::min(behind, left);
    SetPageClockPolicy({{"policy", "advance"}, {"budget", grant}});
  } else if (grantEnded || clock.catchingUp) {
    clock.catchingUp = false;
    SetPageClockPolicy({{"policy", kRunUnlessFetching}, {"budget", left}});
  }
}

void ChromiumBrowser::HoldPageClock() {
  if (!pageClock_.virtualTime || sessionId_.empty()) return;
  ++pageClock_.serial;
  pageClock_.allowance = false;
  pageClock_.looking = false;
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
