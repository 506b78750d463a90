#include "browser/chromium/chromium_browser.h"

#include <QTimer>
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "browser/chromium/chromium_process.h"
#include "browser/devtools/connection.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A navigation that was asked for but whose load has not been seen starting yet counts as a
// load for this long; then it is taken as one that never started (a cancelled click).
constexpr auto kPendingNavigationLimit = std::chrono::seconds(5);

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Header lines of a header block: "Name: value" lines ended by CR, LF or CR LF; a NUL ends
// the block.
std::vector<std::pair<std::string, std::string>> ParseHeaderBlock(const std::string& block) {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string text = block.substr(0, block.find('\0'));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    if (!name.empty()) headers.emplace_back(name, value);
  }
  return headers;
}

// An address without a scheme is taken as a web address, as a person typing it means it.
std::string WithScheme(const std::string& address) {
  if (address.find("://") != std::string::npos) return address;
  for (const char* scheme : {"about:", "data:", "javascript:", "file:", "blob:"}) {
    if (Lower(address).rfind(scheme, 0) == 0) return address;
  }
  return "http://" + address;
}

std::string JsLiteral(const std::string& cp1251) {
  return json(Cp1251ToUtf8(cp1251)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return Utf8ToCp1251(it->get<std::string>());
}

// Page-side functions. Each is called with the document it works on first.
const char kElementsFunction[] = R"JS(function(doc, tag) {
  const all = doc.all, out = [], forms = doc.forms, wanted = tag.toUpperCase();
  for (let i = 0; i < all.length; i++) {
    const e = all[i], t = (e.tagName || '').toUpperCase();
    if (wanted && t !== wanted) continue;
    const r = {i: i, t: t, n: (e.getAttribute && e.getAttribute('name')) || ''};
    if (t === 'INPUT' || t === 'TEXTAREA' || t === 'SELECT') {
      r.y = e.type || '';
      r.v = e.value == null ? '' : String(e.value);
    }
    if (t === 'INPUT') r.c = !!e.checked;
    if (t === 'A' || t === 'AREA') r.a = e.href || '';
    else if (t === 'IMG') r.a = e.src || '';
    const text = e.innerText;
    r.x = text == null ? '' : String(text);
    let f = e.parentElement;
    while (f && f.tagName !== 'FORM') f = f.parentElement;
    if (f) {
      r.f = Array.prototype.indexOf.call(forms, f);
      r.fn = f.getAttribute('name') || '';
    }
    if (t === 'SELECT') {
      r.s = e.selectedIndex;
      r.o = Array.from(e.options).map(o => [o.text, o.value]);
    }
    out.push(r);
  }
  return out;
})JS";

// Runs an action on one element and reports whether it started a navigation of the element's
// window or of the top window; waits a moment so that a scheduled form submission has begun.
const char kNavigatingActionFunction[] = R"JS(async function(doc, index, action) {
  const e = doc.all[index];
  if (!e) throw new Error('The element is no longer in the page.');
  let navigated = false;
  const mark = () => { navigated = true; };
  const watched = [];
  const watch = (w) => {
    try {
      if (w && w.navigation && !watched.includes(w.navigation)) {
        w.navigation.addEventListener('navigate', mark);
        watched.push(w.navigation);
      }
    } catch (err) {}
  };
  watch(doc.defaultView);
  try { watch(doc.defaultView.top); } catch (err) {}
  try { watch(doc.defaultView.parent); } catch (err) {}
  try {
    // A field named "submit" hides the form's own method, so call the prototype's.
    if (action === 'submit') HTMLFormElement.prototype.submit.call(e); else e.click();
  } finally {
    await new Promise(r => setTimeout(r, 20));
    for (const n of watched) n.removeEventListener('navigate', mark);
  }
  return navigated;
})JS";

const char kResolveFrameFunction[] = R"JS(function(doc, index) {
  const f = doc.querySelectorAll('frame,iframe')[index];
  if (!f) return 'none';
  let d = null;
  try { d = f.contentDocument; } catch (err) {}
  return d ? 'same' : 'remote';
})JS";

class ChromiumHost;

class ChromiumBrowser : public Browser {
 public:
  explicit ChromiumBrowser(std::shared_ptr<ChromiumHost> host);
  ~ChromiumBrowser() override;

  void Navigate(const std::string& address, const std::optional<std::string>& postData,
                const std::string& headerBlock) override;
  bool Busy() override;
  ReadyState GetReadyState() override;
  std::string LocationAddress() override;
  void SetUserAgent(const std::string& userAgent) override;
  void SetProxy(const ProxySettings& proxy) override;
  void SetVisible(bool visible) override;
  std::string Version() override;
  void Open() override { EnsurePage(); }
  bool HasDocument() override;
  bool HasHtmlDocument() override;
  std::string SavedMarkup() override;
  std::string DocumentElementInnerHtml() override;
  std::vector<FrameInfo> Frames() override;
  std::string BodyOuterHtml(DocumentId document) override;
  std::vector<ElementInfo> Elements(DocumentId document, const std::string& tagName) override;
  void SetValue(ElementRef element, const std::string& value) override;
  void SetChecked(ElementRef element, bool checked) override;
  int SetSelectedIndex(ElementRef select, int index) override;
  int SetSelectValue(ElementRef select, const std::string& value) override;
  void SelectOption(ElementRef select, int optionIndex) override;
  void Click(ElementRef element) override;
  void SubmitForm(ElementRef form) override;
  void SetInputFile(ElementRef fileInput, const std::string& path) override;
  void Focus(ElementRef element) override;
  void ActivateForInput() override;
  void SendKey(const KeyEvent& key) override;
  std::string Download(const std::string& address) override;
  void SetNewWindowHandler(NewWindowHandler handler) override { newWindowHandler_ = handler; }

  // Called by the host.
  void Attach(const std::string& targetId, const std::string& sessionId);
  void OnFrameStartedLoading(const std::string& frameId);
  void OnFrameStoppedLoading(const std::string& frameId);
  void OnFrameNavigated(const json& frame);
  void OnDocumentResponse(const json& params);
  void OnRequestPaused(const std::string& sessionId, const json& params);
  void OnCrashed() { crashed_ = true; }
  // A pop-up's page may have begun (or finished) its load before its events were on: asks the
  // page where it stands.
  void CatchUp();
  void OnDetached() { detached_ = true; }
  void ExpectPopupLoad() {
    navigatedOnce_ = true;
    ExpectLoad();
  }
  void ExpectLoad() {
    pendingNavigation_ = true;
    pendingSince_ = Clock::now();
  }
  const std::string& TargetId() const { return targetId_; }
  const std::string& SessionId() const { return sessionId_; }
  NewWindowHandler& WindowHandler() { return newWindowHandler_; }

 private:
  struct NavigationOverride {
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct DocumentTarget {
    std::string sessionId;
    std::string documentExpression;
    long long contextId = 0;  // a frame's own script context; 0: the session's page
  };

  // Starts the browser and opens this browser's page when that has not happened yet.
  void EnsurePage();
  void CheckAlive();
  void ExpirePendingNavigation();
  DocumentTarget ResolveDocument(DocumentId document);
  // Calls a page-side function with the document and the arguments (JSON texts).
  json CallInDocument(DocumentId document, const std::string& function,
                      const std::vector<std::string>& arguments, bool awaitPromise = false);
  json ElementCall(ElementRef element, const std::string& body,
                   const std::vector<std::string>& arguments = {});
  void NavigatingAction(ElementRef element, const char* action);

  std::shared_ptr<ChromiumHost> host_;
  std::string targetId_;
  std::string sessionId_;
  NewWindowHandler newWindowHandler_;
  bool pendingNavigation_ = false;
  Clock::time_point pendingSince_;
  std::set<std::string> loadingFrames_;
  long long loadStarts_ = 0;  // loads seen starting, for telling whether one began meanwhile
  bool navigatedOnce_ = false;
  bool hasDocument_ = false;
  bool crashed_ = false;
  bool detached_ = false;
  std::string location_;
  std::string mimeType_;
  std::string documentRequestId_;
  std::optional<NavigationOverride> override_;
  long long navigationSerial_ = 0;
  // Replies that arrive after this browser is gone see the pointer expired.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

class ChromiumHost : public std::enable_shared_from_this<ChromiumHost> {
 public:
  explicit ChromiumHost(ChromiumOptions options) : options_(std::move(options)) {}
  ~ChromiumHost() {
    connection_.reset();
    process_.reset();
  }

  bool Started() const { return connection_ != nullptr; }
  devtools::Connection& Connection() {
    EnsureStarted();
    return *connection_;
  }
  bool Ended() const { return connection_ && connection_->Closed(); }
  void Poll() {
    if (connection_) connection_->Poll();
  }

  void EnsureStarted();
  void OpenPage(ChromiumBrowser* browser);
  void Register(ChromiumBrowser* browser) { browsers_.push_back(browser); }
  void Unregister(ChromiumBrowser* browser) {
    browsers_.erase(std::remove(browsers_.begin(), browsers_.end(), browser), browsers_.end());
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      it = it->second.page == browser ? sessions_.erase(it) : std::next(it);
    }
  }
  // The session of an out-of-process frame of that page, by the frame's id.
  std::string FrameSession(ChromiumBrowser* page, const std::string& frameId) const {
    for (const auto& [sessionId, info] : sessions_) {
      if (info.page == page && info.targetId == frameId && info.isFrame) return sessionId;
    }
    return {};
  }

  std::string userAgent;
  ProxySettings proxy;
  bool visible = false;

 private:
  struct SessionInfo {
    ChromiumBrowser* page = nullptr;
    std::string targetId;
    bool isFrame = false;
    bool ready = false;  // the set-up commands have all been answered
  };

  void OnAttached(const devtools::Message& message);
  void DeliverPopups();
  void SetUpSession(const std::string& sessionId, bool isPage);
  ChromiumBrowser* PageOf(const std::string& sessionId) {
    auto it = sessions_.find(sessionId);
    return it == sessions_.end() ? nullptr : it->second.page;
  }

  ChromiumOptions options_;
  std::unique_ptr<ChromiumProcess> process_;
  std::unique_ptr<devtools::Connection> connection_;
  std::string contextId_;
  std::vector<ChromiumBrowser*> browsers_;
  std::map<std::string, SessionInfo> sessions_;
  // Browsers that a page opened while its browser had no handler to take them.
  std::vector<std::unique_ptr<Browser>> unclaimed_;
  struct PendingPopup {
    std::string openerId;
    std::unique_ptr<Browser> browser;
  };
  std::vector<PendingPopup> pendingPopups_;
  std::set<std::string> answeredChallenges_;
  ChromiumBrowser* opening_ = nullptr;
};

void ChromiumHost::EnsureStarted() {
  if (connection_) {
    if (connection_->Closed()) throw Error("The web browser has ended unexpectedly.");
    return;
  }
  static std::once_flag exitHook;
  std::call_once(exitHook, [] { std::atexit(ShutdownAllBrowsers); });
  ChromiumLaunchOptions launch;
  launch.windowMode = visible ? BrowserWindowMode::Visible : BrowserWindowMode::Headless;
  launch.userAgent = Cp1251ToUtf8(userAgent);
  launch.stderrPath = options_.stderrPath;
  process_ = ChromiumProcess::Start(launch);
  int readFd = process_->ReleaseReadFd();
  int writeFd = process_->ReleaseWriteFd();
  connection_ = std::make_unique<devtools::Connection>(readFd, writeFd, options_.commandTimeout);
  auto& c = *connection_;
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
  // Dialogs of a page are answered at once and never shown, so no page can stop the run.
  c.On("Page.javascriptDialogOpening", [this](const devtools::Message& m) {
    connection_->Send("Page.handleJavaScriptDialog", {{"accept", true}, {"promptText", ""}},
                      m.sessionId);
  });
  c.On("Network.responseReceived", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId); page && m.sessionId == page->SessionId()) {
      page->OnDocumentResponse(m.result);
    }
  });
  c.On("Fetch.requestPaused", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId)) {
      page->OnRequestPaused(m.sessionId, m.result);
    } else {
      connection_->Send("Fetch.continueRequest", {{"requestId", m.result.value("requestId", "")}},
                        m.sessionId);
    }
  });
  c.On("Fetch.authRequired", [this](const devtools::Message& m) {
    std::string requestId = m.result.value("requestId", "");
    json challenge = m.result.value("authChallenge", json::object());
    json response = {{"response", "CancelAuth"}};
    // The proxy's challenge is answered with the proxy credentials once; credentials the proxy
    // refuses are not offered again and again.
    if (challenge.value("source", "") == "Proxy" &&
        (!proxy.user.empty() || !proxy.password.empty()) &&
        answeredChallenges_.insert(requestId).second) {
      response = {{"response", "ProvideCredentials"},
                  {"username", Cp1251ToUtf8(proxy.user)},
                  {"password", Cp1251ToUtf8(proxy.password)}};
    }
    connection_->Send("Fetch.continueWithAuth",
                      {{"requestId", requestId}, {"authChallengeResponse", response}}, m.sessionId);
  });
  c.On("Inspector.targetCrashed", [this](const devtools::Message& m) {
    if (auto* page = PageOf(m.sessionId)) page->OnCrashed();
  });

  try {
    c.Call("Target.setAutoAttach",
           {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  } catch (const Error& e) {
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
      context["proxyServer"] = Cp1251ToUtf8(proxy.address);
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
    c.Send("Network.setUserAgentOverride", {{"userAgent", Cp1251ToUtf8(userAgent)}}, sessionId);
  }
  // Documents are held before they are requested so that a navigation can carry its body and
  // headers; proxy challenges come to the program instead of a login box.
  c.Send("Fetch.enable",
         {{"patterns",
           json::array(
               {{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})},
          {"handleAuthRequests", true}},
         sessionId);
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

void ChromiumHost::OnAttached(const devtools::Message& message) {
  std::string sessionId = message.result.value("sessionId", "");
  json info = message.result.value("targetInfo", json::object());
  std::string type = info.value("type", "");
  std::string targetId = info.value("targetId", "");
  auto& c = *connection_;
  if (type == "iframe") {
    ChromiumBrowser* page = PageOf(message.sessionId);
    if (!page) {
      c.Send("Runtime.runIfWaitingForDebugger", nullptr, sessionId);
      return;
    }
    sessions_[sessionId] = {page, targetId, true};
    SetUpSession(sessionId, false);
    return;
  }
  if (type != "page" || info.value("browserContextId", "") != contextId_) {
    c.Send("Runtime.runIfWaitingForDebugger", nullptr, sessionId);
    return;
  }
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
  std::weak_ptr<ChromiumHost> weak = shared_from_this();
  QTimer::singleShot(0, [weak] {
    if (auto host = weak.lock()) host->DeliverPopups();
  });
}

void ChromiumHost::DeliverPopups() {
  while (!pendingPopups_.empty()) {
    PendingPopup pending = std::move(pendingPopups_.front());
    pendingPopups_.erase(pendingPopups_.begin());
    ChromiumBrowser* opener = nullptr;
    for (ChromiumBrowser* browser : browsers_) {
      if (browser->TargetId() == pending.openerId) opener = browser;
    }
    if (!opener && !browsers_.empty()) opener = browsers_.front();
    if (opener && opener->WindowHandler()) {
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
  if (host_->Started() && !host_->Ended() && !targetId_.empty()) {
    try {
      host_->Connection().Send("Target.closeTarget", {{"targetId", targetId_}});
    } catch (const Error&) {
    }
  }
  host_->Unregister(this);
}

void ChromiumBrowser::Attach(const std::string& targetId, const std::string& sessionId) {
  targetId_ = targetId;
  sessionId_ = sessionId;
}

void ChromiumBrowser::EnsurePage() {
  host_->EnsureStarted();
  if (sessionId_.empty()) host_->OpenPage(this);
  CheckAlive();
}

void ChromiumBrowser::CheckAlive() {
  if (host_->Ended()) throw Error("The web browser has ended unexpectedly.");
  if (crashed_) throw Error("The web page has crashed.");
  if (detached_) throw Error("The browser window has been closed.");
}

void ChromiumBrowser::CatchUp() {
  if (!navigatedOnce_ || hasDocument_) return;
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
        if (value[0] == "complete" && href != "about:blank") {
          hasDocument_ = true;
          location_ = Utf8ToCp1251(href);
          pendingNavigation_ = false;
        }
      });
}

void ChromiumBrowser::OnFrameStartedLoading(const std::string& frameId) {
  pendingNavigation_ = false;
  ++loadStarts_;
  loadingFrames_.insert(frameId);
}

void ChromiumBrowser::OnFrameStoppedLoading(const std::string& frameId) {
  loadingFrames_.erase(frameId);
  // A pop-up's first commit can come before its events are on; its end of loading still says
  // that a document is there.
  if (frameId == targetId_ && navigatedOnce_) hasDocument_ = true;
}

void ChromiumBrowser::OnFrameNavigated(const json& frame) {
  if (frame.contains("parentId")) return;
  location_ = Utf8ToCp1251(frame.value("url", ""));
  if (frame.contains("mimeType")) mimeType_ = frame.value("mimeType", "");
  if (navigatedOnce_) hasDocument_ = true;
}

void ChromiumBrowser::OnDocumentResponse(const json& params) {
  if (params.value("type", "") != "Document" || params.value("frameId", "") != targetId_) return;
  documentRequestId_ = params.value("requestId", "");
}

void ChromiumBrowser::OnRequestPaused(const std::string& sessionId, const json& params) {
  std::string requestId = params.value("requestId", "");
  json command = {{"requestId", requestId}};
  if (override_ && sessionId == sessionId_ && params.value("frameId", "") == targetId_ &&
      params.value("resourceType", "") == "Document") {
    json request = params.value("request", json::object());
    std::vector<std::pair<std::string, std::string>> headers;
    json original = request.value("headers", json::object());
    for (auto& [name, value] : original.items()) {
      headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
    auto put = [&](const std::string& name, const std::string& value) {
      for (auto& h : headers) {
        if (Lower(h.first) == Lower(name)) {
          h.second = value;
          return;
        }
      }
      headers.emplace_back(name, value);
    };
    bool hasContentType = false;
    for (auto& [name, value] : override_->headers) {
      put(Cp1251ToUtf8(name), Cp1251ToUtf8(value));
      if (Lower(name) == "content-type") hasContentType = true;
    }
    if (override_->body) {
      command["method"] = "POST";
      command["postData"] = devtools::Base64Encode(*override_->body);
      if (!hasContentType) put("Content-Type", "application/x-www-form-urlencoded");
    }
    json list = json::array();
    for (auto& [name, value] : headers) list.push_back({{"name", name}, {"value", value}});
    command["headers"] = list;
    // The body and headers belong to this one request; redirects are the server's to shape.
    override_.reset();
  }
  host_->Connection().Send("Fetch.continueRequest", command, sessionId);
}

void ChromiumBrowser::Navigate(const std::string& address,
                               const std::optional<std::string>& postData,
                               const std::string& headerBlock) {
  EnsurePage();
  NavigationOverride navigation;
  navigation.body = postData;
  navigation.headers = ParseHeaderBlock(headerBlock);
  override_ = navigation;
  navigatedOnce_ = true;
  ExpectLoad();
  auto& c = host_->Connection();
  struct Reply {
    bool answered = false;
    std::optional<std::string> refused;
  };
  auto reply = std::make_shared<Reply>();
  long long serial = ++navigationSerial_;
  std::weak_ptr<int> alive = lifetime_;
  c.Send("Page.navigate", {{"url", Cp1251ToUtf8(WithScheme(address))}}, sessionId_,
         [this, reply, serial, alive](const devtools::Message& message) {
           reply->answered = true;
           if (message.errorMessage) reply->refused = *message.errorMessage;
           // The body and headers were for this navigation's own request, which has been made
           // by now (or never will be, for an address that is not fetched from the network).
           if (!alive.expired() && serial == navigationSerial_) override_.reset();
         });
  // Returns once the load has begun (or the browser has refused the address), so that a wait
  // that follows sees it; a slow server does not hold this up.
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!reply->answered && pendingNavigation_ && !c.Closed() && Clock::now() < deadline) {
    c.WaitForInput(50);
  }
  const std::optional<std::string>& refused = reply->refused;
  if (refused) {
    pendingNavigation_ = false;
    override_.reset();
    throw Error(Utf8ToCp1251(*refused));
  }
  CheckAlive();
}

void ChromiumBrowser::ExpirePendingNavigation() {
  if (pendingNavigation_ && Clock::now() - pendingSince_ > kPendingNavigationLimit) {
    pendingNavigation_ = false;
  }
}

bool ChromiumBrowser::Busy() {
  if (!host_->Started()) return false;
  host_->Poll();
  CheckAlive();
  ExpirePendingNavigation();
  return pendingNavigation_ || !loadingFrames_.empty();
}

ReadyState ChromiumBrowser::GetReadyState() {
  if (!host_->Started()) return ReadyState::Uninitialized;
  host_->Poll();
  CheckAlive();
  ExpirePendingNavigation();
  if (pendingNavigation_ || !loadingFrames_.empty()) return ReadyState::Loading;
  return hasDocument_ ? ReadyState::Complete : ReadyState::Uninitialized;
}

std::string ChromiumBrowser::LocationAddress() {
  host_->Poll();
  if (location_.empty() && hasDocument_) {
    json href = CallInDocument(DocumentId{}, "function(doc) { return doc.location.href; }", {});
    if (href.is_string()) location_ = Utf8ToCp1251(href.get<std::string>());
  }
  return location_;
}

void ChromiumBrowser::SetUserAgent(const std::string& userAgent) {
  host_->userAgent = userAgent;
  if (host_->Started() && !sessionId_.empty() && !host_->Ended()) {
    host_->Connection().Call("Network.setUserAgentOverride",
                             {{"userAgent", Cp1251ToUtf8(userAgent)}}, sessionId_);
  }
}

void ChromiumBrowser::SetProxy(const ProxySettings& proxy) {
  // The proxy address shapes the browser context when the browser starts; the credentials
  // answer every later challenge.
  host_->proxy = proxy;
}

void ChromiumBrowser::SetVisible(bool visible) { host_->visible = visible; }

std::string ChromiumBrowser::Version() {
  json version = host_->Connection().Call("Browser.getVersion");
  return Text(version, "product");
}

bool ChromiumBrowser::HasDocument() {
  if (!host_->Started()) return false;
  host_->Poll();
  CheckAlive();
  return hasDocument_;
}

bool ChromiumBrowser::HasHtmlDocument() {
  if (!HasDocument()) return false;
  if (!hasDocument_) return false;
  return mimeType_.empty() || mimeType_ == "text/html" || mimeType_ == "application/xhtml+xml";
}

ChromiumBrowser::DocumentTarget ChromiumBrowser::ResolveDocument(DocumentId document) {
  EnsurePage();
  if (document.IsTop()) return {sessionId_, "document"};
  auto& c = host_->Connection();
  std::string index = std::to_string(document.frame);
  json kind = c.Call(
      "Runtime.evaluate",
      {{"expression", "(" + std::string(kResolveFrameFunction) + ")(document, " + index + ")"},
       {"returnByValue", true}},
      sessionId_);
  std::string what = kind.value("result", json::object()).value("value", "");
  if (what == "same") {
    return {sessionId_, "document.querySelectorAll('frame,iframe')[" + index + "].contentDocument"};
  }
  if (what != "remote") throw Error("The page has no frame " + index + ".");
  json element = c.Call(
      "Runtime.evaluate",
      {{"expression", "document.querySelectorAll('frame,iframe')[" + index + "]"}}, sessionId_);
  std::string objectId = element.value("result", json::object()).value("objectId", "");
  json node = c.Call("DOM.describeNode", {{"objectId", objectId}}, sessionId_);
  c.Send("Runtime.releaseObject", {{"objectId", objectId}}, sessionId_);
  std::string frameId = node.value("node", json::object()).value("frameId", "");
  if (frameId.empty()) throw Error("The document of frame " + index + " cannot be read.");
  // A frame of another site runs in a process of its own and has its own session.
  std::string session = host_->FrameSession(this, frameId);
  if (!session.empty()) return {session, "document", 0};
  // A frame of another origin in the same process is reached through a script context of its
  // own, which sees the frame's document.
  json world;
  try {
    world = c.Call("Page.createIsolatedWorld",
                   {{"frameId", frameId}, {"worldName", "quorvel"}, {"grantUniveralAccess", true}},
                   sessionId_);
  } catch (const Error&) {
    throw Error("The document of frame " + index + " cannot be read.");
  }
  return {sessionId_, "document", world.value("executionContextId", 0LL)};
}

json ChromiumBrowser::CallInDocument(DocumentId document, const std::string& function,
                                     const std::vector<std::string>& arguments, bool awaitPromise) {
  DocumentTarget target = ResolveDocument(document);
  std::string expression = "(" + function + ")(" + target.documentExpression;
  for (const auto& argument : arguments) expression += ", " + argument;
  expression += ")";
  json params = {
      {"expression", expression}, {"returnByValue", true}, {"awaitPromise", awaitPromise}};
  if (target.contextId != 0) params["contextId"] = target.contextId;
  json reply = host_->Connection().Call("Runtime.evaluate", params, target.sessionId);
  if (auto details = reply.find("exceptionDetails"); details != reply.end()) {
    std::string message = details->value("text", "script error");
    if (auto exception = details->find("exception"); exception != details->end()) {
      message = exception->value("description", message);
      message = message.substr(0, message.find('\n'));
    }
    throw Error(Utf8ToCp1251(message));
  }
  return reply.value("result", json::object()).value("value", json());
}

json ChromiumBrowser::ElementCall(ElementRef element, const std::string& body,
                                  const std::vector<std::string>& arguments) {
  std::string function =
      "function(doc, index, a, b) { const e = doc.all[index]; if (!e) throw new Error('The "
      "element is no longer in the page.'); " +
      body + " }";
  std::vector<std::string> all = {std::to_string(element.index)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return CallInDocument(element.document, function, all);
}

std::string ChromiumBrowser::SavedMarkup() {
  host_->Poll();
  if (!hasDocument_ || documentRequestId_.empty() || sessionId_.empty()) return {};
  json body;
  try {
    body = host_->Connection().Call("Network.getResponseBody", {{"requestId", documentRequestId_}},
                                    sessionId_);
  } catch (const Error&) {
    // The body is gone (a page that was not loaded from the network, or evicted): the caller
    // falls back to the serialised document.
    return {};
  }
  std::string text = body.value("body", "");
  if (!body.value("base64Encoded", false)) return Utf8ToCp1251(text);
  std::string bytes = devtools::Base64Decode(text);
  json charset = CallInDocument(DocumentId{}, "function(doc) { return doc.characterSet; }", {});
  std::string name = Lower(charset.is_string() ? charset.get<std::string>() : "");
  if (name == "windows-1251") return bytes;
  return Utf8ToCp1251(bytes);
}

std::string ChromiumBrowser::DocumentElementInnerHtml() {
  json html = CallInDocument(
      DocumentId{},
      "function(doc) { return doc.documentElement ? doc.documentElement.innerHTML : ''; }", {});
  return html.is_string() ? Utf8ToCp1251(html.get<std::string>()) : std::string();
}

std::vector<FrameInfo> ChromiumBrowser::Frames() {
  EnsurePage();
  json count = CallInDocument(
      DocumentId{}, "function(doc) { return doc.querySelectorAll('frame,iframe').length; }", {});
  std::vector<FrameInfo> frames;
  int n = count.is_number_integer() ? count.get<int>() : 0;
  for (int i = 0; i < n; ++i) {
    FrameInfo frame{DocumentId{i}, true};
    try {
      ResolveDocument(frame.id);
    } catch (const Error&) {
      frame.readable = false;
    }
    frames.push_back(frame);
  }
  return frames;
}

std::string ChromiumBrowser::BodyOuterHtml(DocumentId document) {
  json html =
      CallInDocument(document, "function(doc) { return doc.body ? doc.body.outerHTML : ''; }", {});
  return html.is_string() ? Utf8ToCp1251(html.get<std::string>()) : std::string();
}

std::vector<ElementInfo> ChromiumBrowser::Elements(DocumentId document,
                                                   const std::string& tagName) {
  json list = CallInDocument(document, kElementsFunction, {JsLiteral(tagName)});
  std::vector<ElementInfo> elements;
  if (!list.is_array()) return elements;
  elements.reserve(list.size());
  for (const json& r : list) {
    ElementInfo e;
    e.ref = ElementRef{document, r.value("i", -1)};
    e.tagName = Text(r, "t");
    e.name = Text(r, "n");
    e.type = Text(r, "y");
    e.value = Text(r, "v");
    e.checked = r.value("c", false);
    e.address = Text(r, "a");
    e.innerText = Text(r, "x");
    e.formIndex = r.value("f", -1);
    e.formName = Text(r, "fn");
    e.selectedIndex = r.value("s", -1);
    if (auto options = r.find("o"); options != r.end() && options->is_array()) {
      for (const json& o : *options) {
        e.options.push_back(
            {Utf8ToCp1251(o.at(0).get<std::string>()), Utf8ToCp1251(o.at(1).get<std::string>())});
      }
    }
    elements.push_back(std::move(e));
  }
  return elements;
}

void ChromiumBrowser::SetValue(ElementRef element, const std::string& value) {
  ElementCall(element, "e.value = a;", {JsLiteral(value)});
}

void ChromiumBrowser::SetChecked(ElementRef element, bool checked) {
  ElementCall(element, "e.checked = a;", {checked ? "true" : "false"});
}

int ChromiumBrowser::SetSelectedIndex(ElementRef select, int index) {
  json r =
      ElementCall(select, "e.selectedIndex = a; return e.selectedIndex;", {std::to_string(index)});
  return r.is_number_integer() ? r.get<int>() : -1;
}

int ChromiumBrowser::SetSelectValue(ElementRef select, const std::string& value) {
  json r = ElementCall(select, "e.value = a; return e.selectedIndex;", {JsLiteral(value)});
  return r.is_number_integer() ? r.get<int>() : -1;
}

void ChromiumBrowser::SelectOption(ElementRef select, int optionIndex) {
  ElementCall(select,
              "const o = e.options[a]; if (!o) throw new Error('The list has no option ' + a + "
              "'.'); o.selected = true;",
              {std::to_string(optionIndex)});
}

void ChromiumBrowser::NavigatingAction(ElementRef element, const char* action) {
  json navigated;
  long long startsBefore = loadStarts_;
  try {
    navigated = CallInDocument(element.document, kNavigatingActionFunction,
                               {std::to_string(element.index), JsLiteral(action)},
                               /*awaitPromise=*/true);
  } catch (const Error& e) {
    // The document went away under the call: the action navigated.
    std::string message = e.what();
    if (message.find("context was destroyed") == std::string::npos &&
        message.find("Inspected target navigated") == std::string::npos &&
        message.find("Promise was collected") == std::string::npos) {
      throw;
    }
    navigated = true;
  }
  // A load that has already been seen starting is tracked by its frame; otherwise the
  // navigation counts as a load from now on, so that a wait that follows sees it.
  if (navigated.is_boolean() && navigated.get<bool>() && loadStarts_ == startsBefore) {
    ExpectLoad();
  }
}

void ChromiumBrowser::Click(ElementRef element) { NavigatingAction(element, "click"); }

void ChromiumBrowser::SubmitForm(ElementRef form) { NavigatingAction(form, "submit"); }

void ChromiumBrowser::SetInputFile(ElementRef fileInput, const std::string& path) {
  DocumentTarget target = ResolveDocument(fileInput.document);
  auto& c = host_->Connection();
  json params = {
      {"expression", target.documentExpression + ".all[" + std::to_string(fileInput.index) + "]"}};
  if (target.contextId != 0) params["contextId"] = target.contextId;
  json element = c.Call("Runtime.evaluate", params, target.sessionId);
  std::string objectId = element.value("result", json::object()).value("objectId", "");
  if (objectId.empty()) throw Error("The element is no longer in the page.");
  c.Call("DOM.setFileInputFiles",
         {{"files", json::array({Cp1251ToUtf8(path)})}, {"objectId", objectId}}, target.sessionId);
  c.Send("Runtime.releaseObject", {{"objectId", objectId}}, target.sessionId);
}

void ChromiumBrowser::Focus(ElementRef element) {
  ElementCall(element,
              "e.focus(); if (e.tagName === 'INPUT' && e.type === 'file') { try { e.select(); } "
              "catch (err) {} }");
}

void ChromiumBrowser::ActivateForInput() {
  EnsurePage();
  host_->Connection().Call("Page.bringToFront", nullptr, sessionId_);
}

void ChromiumBrowser::SendKey(const KeyEvent& key) {
  EnsurePage();
  json event = {{"windowsVirtualKeyCode", key.virtualKey},
                {"nativeVirtualKeyCode", key.virtualKey}};
  if (key.action == KeyEvent::Action::Release) {
    event["type"] = "keyUp";
  } else if (key.text.empty()) {
    event["type"] = "rawKeyDown";
  } else {
    event["type"] = "keyDown";
    event["text"] = Cp1251ToUtf8(key.text);
    event["unmodifiedText"] = Cp1251ToUtf8(key.text);
  }
  host_->Connection().Call("Input.dispatchKeyEvent", event, sessionId_);
}

std::string ChromiumBrowser::Download(const std::string& address) {
  EnsurePage();
  auto& c = host_->Connection();
  json absolute =
      CallInDocument(DocumentId{}, "function(doc, a) { return new URL(a, doc.baseURI).href; }",
                     {JsLiteral(address)});
  std::string url = absolute.is_string() ? absolute.get<std::string>() : Cp1251ToUtf8(address);
  json loaded = c.Call("Network.loadNetworkResource",
                       {{"frameId", targetId_},
                        {"url", url},
                        {"options", {{"disableCache", true}, {"includeCredentials", true}}}},
                       sessionId_);
  json resource = loaded.value("resource", json::object());
  int status = resource.value("httpStatusCode", 0);
  std::string stream = resource.value("stream", "");
  if (!resource.value("success", false) || status < 200 || status > 299) {
    if (!stream.empty()) c.Send("IO.close", {{"handle", stream}}, sessionId_);
    std::string reason = resource.value("netErrorName", "");
    if (reason.empty()) reason = "HTTP status " + std::to_string(status);
    throw Error("Download of " + address + " failed: " + Utf8ToCp1251(reason));
  }
  std::string bytes;
  if (!stream.empty()) {
    for (;;) {
      json chunk = c.Call("IO.read", {{"handle", stream}, {"size", 1 << 20}}, sessionId_);
      std::string data = chunk.value("data", "");
      bytes += chunk.value("base64Encoded", false) ? devtools::Base64Decode(data) : data;
      if (chunk.value("eof", true)) break;
    }
    c.Send("IO.close", {{"handle", stream}}, sessionId_);
  }
  return bytes;
}

}  // namespace

std::unique_ptr<Browser> CreateChromiumBrowser(const ChromiumOptions& options) {
  return std::make_unique<ChromiumBrowser>(std::make_shared<ChromiumHost>(options));
}

}  // namespace quorvel
