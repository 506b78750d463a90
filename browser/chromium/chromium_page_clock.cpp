// The page's own clock: virtual time that runs as far as the program allows it, as fast as the
// page goes, and stands still while the page waits for the network.
#include "browser/chromium/chromium_host.h"

namespace quorvel::chromium {

namespace {

constexpr char kRunUnlessFetching[] = "pauseIfNetworkFetchesPending";

}  // namespace

void ChromiumBrowser::SetPageClockPolicy(const json& policy) {
  host_->Connection().Send("Emulation.setVirtualTimePolicy", policy, sessionId_);
}

void ChromiumBrowser::AllowPageTime(int pageMilliseconds) {
  EnsurePage();
  pageClock_.virtualTime = true;
  pageClock_.allowance = true;
  pageClock_.allowanceConfirmed = false;
  pageClock_.followingLoad = false;
  long long serial = ++pageClock_.allowanceSerial;
  std::weak_ptr<int> alive = lifetime_;
  // A browser that refuses the allowance leaves it unconfirmed: the page runs on the wall clock
  // and the wait that asked ends at its real-time bound.
  host_->Connection().Send("Emulation.setVirtualTimePolicy",
                           {{"policy", kRunUnlessFetching}, {"budget", pageMilliseconds}},
                           sessionId_, [this, alive, serial](const devtools::Message& reply) {
                             if (alive.expired() || serial != pageClock_.allowanceSerial) return;
                             if (!reply.errorMessage) pageClock_.allowanceConfirmed = true;
                           });
}

bool ChromiumBrowser::PageTimeUsedUp() {
  host_->Poll();
  return !pageClock_.allowance;
}

void ChromiumBrowser::HoldPageClock() {
  if (!pageClock_.virtualTime || sessionId_.empty()) return;
  pageClock_.allowance = false;
  pageClock_.followingLoad = false;
  ++pageClock_.allowanceSerial;
  SetPageClockPolicy({{"policy", "pause"}});
}

void ChromiumBrowser::OnPageTimeUsedUp() {
  if (pageClock_.allowance && pageClock_.allowanceConfirmed) pageClock_.allowance = false;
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
