// Starting the browser process, wiring the protocol's events to the pages, and opening a page.
#include <QTimer>
#include <cstdlib>
#include <mutex>

#include "browser/chromium/chromium_host.h"
#include "support/base/error_or.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel::chromium {

ChromiumHost::~ChromiumHost() {
  sleepWatch_.reset();
  auto grace = ChromiumProcess::ExitGrace::None;
  if (connection_ && !connection_->Closed()) {
    try {
      connection_->Send("Browser.close");
      grace = ChromiumProcess::ExitGrace::Wait;
    } catch (const Error&) {
      // A browser that cannot be asked to close is stopped without waiting for it below.
    }
  }
  connection_.reset();
  if (process_) process_->Stop(grace);
  process_.reset();
}

void ChromiumHost::EnsureStarted() {
  if (connection_) {
    if (connection_->Closed()) throw Error("The web browser has ended unexpectedly.");
    return;
  }
  StartProcess();
  Connect();
  WireTargetAndPageEvents(*connection_);
  WireNetworkEvents(*connection_);
  AttachToTargets();
}

void ChromiumHost::StartProcess() {
  static std::once_flag exitHook;
  std::call_once(exitHook, [] { std::atexit(ShutdownAllBrowsers); });
  ChromiumLaunchOptions launch;
  launch.windowMode = visible ? BrowserWindowMode::Visible : BrowserWindowMode::Headless;
  launch.userAgent = userAgent;
  launch.stderrPath = options_.stderrPath;
  ErrorOr<std::unique_ptr<ChromiumProcess>> started = ChromiumProcess::Start(launch);
  if (!started) throw Error(started.Reason());
  process_ = started.ReleaseValue();
}

void ChromiumHost::Connect() {
  int readFd = process_->ReleaseReadFd();
  int writeFd = process_->ReleaseWriteFd();
  connection_ = std::make_unique<devtools::Connection>(readFd, writeFd, options_.commandTimeout);
  sleepWatch_ = std::make_unique<SleepWatch>(readFd, [this] {
    connection_->Poll();
    return !connection_->Closed();
  });
}

void ChromiumHost::WireTargetAndPageEvents(devtools::Connection& c) {
  c.On("Target.attachedToTarget", [this](const devtools::Message& m) { OnAttached(m); });
  c.On("Target.detachedFromTarget", [this](const devtools::Message& m) {
    std::string session = m.result.value("sessionId", "");
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    if (!it->second.isFrame && it->second.page) it->second.page->OnDetached();
    sessions_.erase(it);
  });
  c.On("Page.frameStartedLoading", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId))
      page->OnFrameStartedLoading(m.result.value("frameId", ""));
  });
  c.On("Page.frameStoppedLoading", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId))
      page->OnFrameStoppedLoading(m.result.value("frameId", ""));
  });
  c.On("Page.frameNavigated", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId); page && m.sessionId == page->SessionId()) {
      page->OnFrameNavigated(m.result.value("frame", json::object()));
    }
  });
  c.On("Page.navigatedWithinDocument", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId); page && m.sessionId == page->SessionId() &&
                                          m.result.value("frameId", "") == page->TargetId()) {
      page->OnFrameNavigated({{"id", page->TargetId()}, {"url", m.result.value("url", "")}});
    }
  });
  c.On("Emulation.virtualTimeBudgetExpired", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId); page && m.sessionId == page->SessionId()) {
      page->OnPageTimeUsedUp();
    }
  });
  // Dialogs of a page are answered at once and never shown, so no page can stop the run. Nobody
  // pressed OK: a question (confirm) is answered no and an input box (prompt) is cancelled. A
  // page that is being left is let go.
  c.On("Page.javascriptDialogOpening", [this](const devtools::Message& m) {
    std::string type = m.result.value("type", "");
    bool accept = type != "confirm" && type != "prompt";
    connection_->Send("Page.handleJavaScriptDialog", {{"accept", accept}}, m.sessionId);
  });
}

void ChromiumHost::WireNetworkEvents(devtools::Connection& c) {
  c.On("Network.responseReceived", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId); page && m.sessionId == page->SessionId()) {
      page->OnDocumentResponse(m.result);
    }
  });
  c.On("Network.loadingFailed", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId); page && m.sessionId == page->SessionId()) {
      page->OnLoadingFailed(m.result);
      page->OnRequestEnded(m.result.value("requestId", ""));
    }
  });
  c.On("Network.requestWillBeSent", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId); page && m.sessionId == page->SessionId()) {
      page->OnRequestStarted(m.result.value("requestId", ""));
      page->OnRequestWillBeSent(m.result);
    }
  });
  c.On("Network.loadingFinished", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId); page && m.sessionId == page->SessionId()) {
      page->OnRequestEnded(m.result.value("requestId", ""));
    }
  });
  c.On("Fetch.requestPaused", [this](const devtools::Message& m) {
    // The site sees only what the page asks for: the browser's own icon requests never leave.
    // A browser of saved copies lets nothing leave.
    if (IsIconFetch(m.result) || (options_.refuseNetwork && !IsFileRequest(m.result))) {
      connection_->Send(
          "Fetch.failRequest",
          {{"requestId", m.result.value("requestId", "")}, {"errorReason", "BlockedByClient"}},
          m.sessionId);
      return;
    }
    if (auto* page = PageOf(m.sessionId)) {
      page->OnRequestPaused(m.sessionId, m.result);
    } else {
      connection_->Send("Fetch.continueRequest", {{"requestId", m.result.value("requestId", "")}},
                        m.sessionId);
    }
  });
  c.On("Fetch.authRequired", [this](const devtools::Message& m) { OnAuthRequired(m); });
  c.On("Inspector.targetCrashed", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId)) page->OnCrashed();
  });
}

void ChromiumHost::AttachToTargets() {
  try {
    connection_->Call("Target.setAutoAttach",
                      {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  } catch (const Error& e) {
    sleepWatch_.reset();
    connection_.reset();
    process_.reset();
    throw Error("The web browser cannot be started: " + std::string(e.what()));
  }
}

void ChromiumHost::OpenPage(ChromiumBrowser* browser) {
  EnsureStarted();
  if (contextId_.empty()) {
    // The pages of the run live in a context of their own, made when the first page opens so
    // that a proxy given before the first navigation applies even when the browser was
    // started earlier (for its version, say).
    json context = {{"disposeOnDetach", true}};
    if (!proxy.address.empty()) {
      context["proxyServer"] = proxy.address;
      // Requests to this machine go through the proxy as well.
      context["proxyBypassList"] = "<-loopback>";
    }
    contextId_ =
        connection_->Call("Target.createBrowserContext", context).value("browserContextId", "");
  }
  // The new page may attach before createTarget answers; it then goes to this browser.
  opening_ = browser;
  json created;
  try {
    created = connection_->Call("Target.createTarget",
                                {{"url", "about:blank"}, {"browserContextId", contextId_}});
  } catch (...) {
    opening_ = nullptr;
    throw;
  }
  opening_ = nullptr;
  std::string targetId = created.value("targetId", "");
  if (browser->SessionId().empty()) browser->Attach(targetId, "");
  // The page attaches itself (auto-attach); wait for that so that every later command has its
  // session.
  auto deadline = Clock::now() + options_.commandTimeout;
  // Until the page's domains are on, its events (the first commit among them) would be lost.
  auto ready = [&] {
    auto it = sessions_.find(browser->SessionId());
    return it != sessions_.end() && it->second.ready;
  };
  while (browser->SessionId().empty() || !ready()) {
    if (connection_->Closed()) throw Error("The web browser has ended unexpectedly.");
    if (Clock::now() > deadline) throw Error("The web browser did not open a page.");
    connection_->WaitForInput(100);
  }
}

void ChromiumHost::SetUpSession(const std::string& sessionId, bool isPage) {
  auto& c = *connection_;
  c.Send("Page.enable", nullptr, sessionId);
  c.Send("Network.enable", nullptr, sessionId);
  c.Send("Network.setCacheDisabled", {{"cacheDisabled", true}}, sessionId);
  if (!userAgent.empty()) {
    c.Send("Network.setUserAgentOverride", {{"userAgent", userAgent}}, sessionId);
  }
  // Documents are held before they are requested so that a navigation can carry its body and
  // headers; requests of no kind the page names (the browser's icon requests) are held to be
  // refused; proxy challenges come to the program instead of a login box.
  json patterns =
      json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}},
                   {{"urlPattern", "*"}, {"resourceType", "Other"}, {"requestStage", "Request"}}});
  // A browser of saved copies holds every request, of every kind, to refuse it. Web sockets are
  // not held by the interception, so the page is offline for them as well.
  if (options_.refuseNetwork) {
    patterns = json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}});
    c.Send(
        "Network.emulateNetworkConditions",
        {{"offline", true}, {"latency", 0}, {"downloadThroughput", -1}, {"uploadThroughput", -1}},
        sessionId);
  }
  c.Send("Fetch.enable", {{"patterns", patterns}, {"handleAuthRequests", true}}, sessionId);
  c.Send("Target.setAutoAttach",
         {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, sessionId);
  (void)isPage;
  c.Send("Runtime.runIfWaitingForDebugger", nullptr, sessionId,
         [this, sessionId](const devtools::Message&) {
           auto it = sessions_.find(sessionId);
           if (it == sessions_.end()) return;
           it->second.ready = true;
           if (!it->second.isFrame && it->second.page) it->second.page->CatchUp();
         });
}

}  // namespace quorvel::chromium
