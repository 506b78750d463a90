// Targets and pop-ups: pages attaching to the program, windows that a page opens, and the
// life of a page.
#include <QTimer>

#include "browser/chromium/chromium_host.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel::chromium {

// Attach events are sorted by target type: an iframe joins the page session it was attached under,
// anything that is neither an iframe nor a page of this browser context is only resumed, and a
// page of this context goes to the browser with its target id or else becomes a new pop-up
// browser.
void ChromiumHost::OnAttached(const devtools::Message& message) {
  std::string sessionId = message.result.value("sessionId", "");
  json info = message.result.value("targetInfo", json::object());
  std::string type = info.value("type", "");
  std::string targetId = info.value("targetId", "");
  auto& c = *connection_;
  if (type == "iframe") {
    // The frame's owner is found by the session the event arrived on, which is the parent page's
    // session; a frame of an unknown page is resumed and not tracked.
    ChromiumBrowser* page = PageOf(message.sessionId);
    if (!page) {
      c.Send("Runtime.runIfWaitingForDebugger", nullptr, sessionId);
      return;
    }
    // The true flag here and the false passed to SetUpSession mark this session as a frame's
    // rather than a page's.
    sessions_[sessionId] = {page, targetId, true};
    SetUpSession(sessionId, false);
    return;
  }
  if (type != "page" || info.value("browserContextId", "") != contextId_) {
    c.Send("Runtime.runIfWaitingForDebugger", nullptr, sessionId);
    return;
  }
  // A page being opened that has no target yet takes the first target without an opener; its
  // session stays empty here so that the loop below can match it by target id and attach the
  // session.
  if (opening_ && opening_->TargetId().empty() && info.value("openerId", "").empty()) {
    opening_->Attach(targetId, "");
  }
  for (ChromiumBrowser* browser : browsers_) {
    if (browser->TargetId() == targetId) {
      sessions_[sessionId] = {browser, targetId, false};
      browser->Attach(targetId, sessionId);
      SetUpSession(sessionId, true);
      return;
    }
  }
  // A page opened a new window.
  auto popup = std::make_unique<ChromiumBrowser>(shared_from_this());
  popup->Attach(targetId, sessionId);
  popup->ExpectPopupLoad();
  sessions_[sessionId] = {popup.get(), targetId, false};
  SetUpSession(sessionId, true);
  // The new browser is handed over inside message processing, not in the middle of whatever
  // operation happened to read this event: the handler may replace the very browser that was
  // being asked.
  pendingPopups_.push_back({info.value("openerId", ""), std::move(popup)});
  // Only a weak reference goes into the timer, so a host destroyed before the event loop runs it
  // delivers nothing.
  std::weak_ptr<ChromiumHost> weak = shared_from_this();
  QTimer::singleShot(0, [weak] {
    if (auto host = weak.lock()) host->DeliverPopups();
  });
}

// Pop-ups go out in arrival order, each to the window handler of the browser whose target id
// matches its opener; with no match the first browser in browsers_ stands in, and a pop-up that no
// handler takes is kept in unclaimed_.
void ChromiumHost::DeliverPopups() {
  while (!pendingPopups_.empty()) {
    PendingPopup pending = std::move(pendingPopups_.front());
    // Each entry leaves the queue before its handler runs, so entries a handler adds by causing
    // more attach events are still delivered by this loop.
    pendingPopups_.erase(pendingPopups_.begin());
    ChromiumBrowser* opener = nullptr;
    for (ChromiumBrowser* browser : browsers_) {
      if (browser->TargetId() == pending.openerId) opener = browser;
    }
    if (!opener && !browsers_.empty()) opener = browsers_.front();
    if (opener && opener->WindowHandler()) {
      // The handler is copied before the call, so it stays valid even if the call replaces the
      // opener's handler or destroys the opener.
      auto handler = opener->WindowHandler();
      handler(std::move(pending.browser));
    } else {
      unclaimed_.push_back(std::move(pending.browser));
    }
  }
}

ChromiumBrowser::ChromiumBrowser(std::shared_ptr<ChromiumHost> host) : host_(std::move(host)) {
  host_->Register(this);
}

ChromiumBrowser::~ChromiumBrowser() {
  // A page is asked to close only while the browser process is started and not ended, and only if
  // this browser ever got a target.
  if (host_->Started() && !host_->Ended() && !targetId_.empty()) {
    try {
      host_->Connection().Send("Target.closeTarget", {{"targetId", targetId_}});
    } catch (const Error&) {
      // A browser that cannot be told has lost the page already; the window goes all the same.
    }
  }
  host_->Unregister(this);
}

void ChromiumBrowser::Attach(const std::string& targetId, const std::string& sessionId) {
  targetId_ = targetId;
  sessionId_ = sessionId;
}

// A browser gets its page on first use: the host process is started and a page opened only when
// needed, then the page's state is checked.
void ChromiumBrowser::EnsurePage() {
  host_->EnsureStarted();
  if (sessionId_.empty()) host_->OpenPage(this);
  CheckAlive();
}

// Checks go from the widest failure to the narrowest, so a browser that ended reports that rather
// than a crashed or closed page.
void ChromiumBrowser::CheckAlive() {
  if (host_->Ended()) throw Error("The web browser has ended unexpectedly.");
  if (crashed_) throw Error("The web page has crashed.");
  if (detached_) throw Error("The browser window has been closed.");
}

void ChromiumBrowser::CatchUp() {
  if (!navigatedOnce_ || hasDocument_) return;
  // The reply may arrive after this browser is gone or after another load has started; the weak
  // token and the load-start count captured here let the callback drop such a stale reply.
  std::weak_ptr<int> alive = lifetime_;
  long long startsBefore = loadStarts_;
  host_->Connection().Send(
      "Runtime.evaluate",
      {{"expression", "[document.readyState, location.href]"}, {"returnByValue", true}}, sessionId_,
      [this, alive, startsBefore](const devtools::Message& reply) {
        if (alive.expired() || hasDocument_ || loadStarts_ != startsBefore) return;
        json value = reply.result.value("result", json::object()).value("value", json());
        if (!value.is_array() || value.size() != 2 || !value[0].is_string()) return;
        std::string href = value[1].is_string() ? value[1].get<std::string>() : "";
        // A page still on about:blank leaves the state untouched even when its readyState is
        // complete, so only a real document marks the navigation done.
        if (value[0] == "complete" && href != "about:blank") {
          hasDocument_ = true;
          location_ = href;
          pendingNavigation_ = false;
        }
      });
}

}  // namespace quorvel::chromium
