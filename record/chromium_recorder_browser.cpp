// The recorder's window on Chromium: the browser process and the protocol connection are the
// ones every browser of the program uses; what is the recorder's own is the script it injects
// and the reports it collects.
#include <QCoreApplication>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "browser/chromium/chromium_process.h"
#include "browser/devtools/connection.h"
#include "browser/user_agent.h"
#include "record/recorder_browser.h"
#include "record/recorder_script.h"
#include "support/error.h"

namespace quorvel::record {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Handed to the connection when it is built, as the bound on each protocol command.
constexpr std::chrono::seconds kCommandTimeout{30};
// A single deadline taken from this covers everything one Open or WaitFor waits for, not each step
// on its own.
constexpr std::chrono::seconds kLoadTimeout{60};

// Missing keys take defaults: empty text, unchecked, unchanged, and a maxLength of -1.
RecordedField FieldFrom(const json& j) {
  RecordedField f;
  f.tag = j.value("tag", "");
  f.type = j.value("type", "");
  f.name = j.value("name", "");
  f.value = j.value("value", "");
  f.checked = j.value("checked", false);
  f.changedByPerson = j.value("changed", false);
  f.maxLength = j.value("maxLength", -1);
  return f;
}

// Drives one visible Chromium through the DevTools protocol. Event handlers keep the attached
// sessions and their load state up to date, and collect the reports that the injected script sends
// through the binding.
class ChromiumRecorderBrowser : public RecorderBrowser {
 public:
  // The handlers are registered before Start turns on auto-attach, so no attach or load event is
  // lost. They capture this, which is why the destructor drops the connection before anything
  // else.
  explicit ChromiumRecorderBrowser(std::unique_ptr<ChromiumProcess> process)
      : process_(std::move(process)) {
    int readFd = process_->ReleaseReadFd();
    int writeFd = process_->ReleaseWriteFd();
    connection_ = std::make_unique<devtools::Connection>(readFd, writeFd, kCommandTimeout);
    connection_->On("Target.attachedToTarget",
                    [this](const devtools::Message& m) { OnAttached(m); });
    connection_->On("Target.detachedFromTarget", [this](const devtools::Message& m) {
      // A window or frame that goes away leaves pages_ here, which is what WindowClosed and
      // ActiveSession rely on.
      pages_.erase(m.result.value("sessionId", ""));
    });
    connection_->On("Runtime.bindingCalled", [this](const devtools::Message& m) {
      if (m.result.value("name", "") == kRecorderBinding) OnStep(m.result.value("payload", ""));
    });
    connection_->On("Network.responseReceived", [this](const devtools::Message& m) {
      // Only top-level document responses count, so a later image or script with status 404 does
      // not mark the page as failed.
      if (m.result.value("type", "") == "Document")
        documentStatus_[m.sessionId] = m.result["response"].value("status", 0);
    });
    connection_->On("Page.loadEventFired",
                    [this](const devtools::Message& m) { loaded_[m.sessionId] = true; });
  }

  // Asks the browser to close and waits for it only if that request could be sent. Otherwise the
  // process is stopped at once.
  ~ChromiumRecorderBrowser() override {
    auto grace = ChromiumProcess::ExitGrace::None;
    if (!connection_->Closed()) {
      try {
        connection_->Send("Browser.close");
        grace = ChromiumProcess::ExitGrace::Wait;
      } catch (const Error&) {
        // Stopped without waiting below.
      }
    }
    connection_.reset();
    process_->Stop(grace);
  }

  // With waitForDebuggerOnStart, every new target stays paused until OnAttached has set it up.
  // With flatten, its events arrive on this same connection under its own session id.
  ErrorOr<void> Start() {
    try {
      connection_->Call(
          "Target.setAutoAttach",
          {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    } catch (const Error& e) {
      return ErrorOr<void>::Failure(std::string("The web browser cannot be started: ") + e.what());
    }
    return {};
  }

  // Opens about:blank first and waits until OnAttached has recorded the session, so that the
  // recorder script is in place before the real address is loaded. A 404 answer fails even though
  // the page loaded; when no document response was seen, the status stays 0 and passes.
  ErrorOr<void> Open(const std::string& url) override {
    try {
      json created = connection_->Call("Target.createTarget", {{"url", "about:blank"}});
      std::string targetId = created.value("targetId", "");
      auto deadline = Clock::now() + kLoadTimeout;
      while (SessionOf(targetId).empty() && Clock::now() < deadline && !connection_->Closed())
        connection_->WaitForInput(100);
      std::string session = SessionOf(targetId);
      if (session.empty()) return ErrorOr<void>::Failure("The browser window did not open.");
      // Set only after the first target has attached. OnAttached therefore does not count that
      // target as a later pop-up.
      main_ = session;
      connection_->Call("Network.enable", nullptr, session);
      // Cleared before navigating, so a load event already seen for this session cannot end the
      // wait below.
      loaded_[session] = false;
      json navigated = connection_->Call("Page.navigate", {{"url", url}}, session);
      std::string error = navigated.value("errorText", "");
      if (!error.empty()) return ErrorOr<void>::Failure(url + " does not load: " + error + ".");
      while (!loaded_[session] && Clock::now() < deadline && !connection_->Closed())
        connection_->WaitForInput(100);
      if (!loaded_[session]) return ErrorOr<void>::Failure(url + " did not finish loading.");
      int status = documentStatus_[session];
      if (status >= 400)
        return ErrorOr<void>::Failure(url + " does not load: the site answered with status " +
                                      std::to_string(status) + ".");
    } catch (const Error& e) {
      return ErrorOr<void>::Failure(url + " does not load: " + e.what());
    }
    return {};
  }

  // Processes any protocol events that arrive within the given time; this is how step reports and
  // window changes reach the handlers.
  void Pump(int milliseconds) override {
    if (connection_->Closed()) return;
    try {
      connection_->WaitForInput(milliseconds);
    } catch (const Error&) {
      // A closed pipe shows as WindowClosed.
    }
  }

  bool WindowClosed() const override {
    // Before Open, main_ is empty, so only a closed connection counts. Afterwards the window is
    // closed once no page or frame session is left.
    return connection_->Closed() || (!main_.empty() && pages_.empty());
  }

  const std::vector<RecordedForm>& Forms() const override { return forms_; }

  std::string ShownText() override {
    // A failed evaluation throws Error to the caller; a page with no body gives "".
    json value = Evaluate("document.body ? document.body.innerText : ''");
    return value.is_string() ? value.get<std::string>() : std::string();
  }

  ErrorOr<void> WaitFor(const std::string& selector) override {
    auto deadline = Clock::now() + kLoadTimeout;
    // The selector is written in as a JSON string literal, so quotes in it cannot break the
    // expression.
    std::string expression = "!!document.querySelector(" + json(selector).dump() + ")";
    while (Clock::now() < deadline && !WindowClosed()) {
      try {
        if (Evaluate(expression) == json(true)) return {};
      } catch (const Error&) {
        // The page is being replaced; asked again below.
      }
      connection_->WaitForInput(100);
    }
    return ErrorOr<void>::Failure("No element \"" + selector + "\" appeared on the page.");
  }

  // Clicks at the element's centre in viewport coordinates, after scrolling it to the middle. A
  // box at x 100 and y 20, 50 wide and 10 high, is clicked at (125, 25).
  ErrorOr<void> Click(const std::string& selector) override {
    if (auto found = WaitFor(selector); !found) return found;
    try {
      std::string expression = "(() => { const e = document.querySelector(" +
                               json(selector).dump() +
                               "); e.scrollIntoView({block: 'center'}); const r = "
                               "e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + "
                               "r.height / 2]; })()";
      json at = Evaluate(expression);
      for (const char* kind : {"mousePressed", "mouseReleased"}) {
        connection_->Call(
            "Input.dispatchMouseEvent",
            {{"type", kind}, {"x", at[0]}, {"y", at[1]}, {"button", "left"}, {"clickCount", 1}},
            ActiveSession());
      }
    } catch (const Error& e) {
      return ErrorOr<void>::Failure("Cannot click \"" + selector + "\": " + e.what());
    }
    return {};
  }

  ErrorOr<void> Type(const std::string& text) override {
    try {
      // Inserts the whole text at the focus in one command rather than key by key.
      connection_->Call("Input.insertText", {{"text", text}}, ActiveSession());
    } catch (const Error& e) {
      return ErrorOr<void>::Failure(std::string("Cannot type: ") + e.what());
    }
    return {};
  }

  ErrorOr<void> Press(Key which) override {
    struct KeyCodes {
      const char* key;
      int code;
      const char* text;
    };
    // Any key other than Enter or Tab is sent as ArrowDown. The numbers are the Windows virtual
    // key codes of the three keys.
    KeyCodes k = which == Key::kEnter ? KeyCodes{"Enter", 13, "\r"}
                 : which == Key::kTab ? KeyCodes{"Tab", 9, ""}
                                      : KeyCodes{"ArrowDown", 40, ""};
    try {
      json key = {{"key", k.key},
                  {"code", k.key},
                  {"windowsVirtualKeyCode", k.code},
                  {"nativeVirtualKeyCode", k.code}};
      json down = key;
      // Only Enter has text. It goes out as keyDown with "\r", so it acts as a typed key; the
      // others go out as rawKeyDown with no text.
      down["type"] = *k.text ? "keyDown" : "rawKeyDown";
      if (*k.text) down["text"] = k.text;
      json up = key;
      up["type"] = "keyUp";
      connection_->Call("Input.dispatchKeyEvent", down, ActiveSession());
      connection_->Call("Input.dispatchKeyEvent", up, ActiveSession());
    } catch (const Error& e) {
      return ErrorOr<void>::Failure(std::string("Cannot press ") + k.key + ": " + e.what());
    }
    return {};
  }

 private:
  // Only targets of type "page" or "iframe" are kept.
  struct Page {
    std::string targetId;
    std::string type;
  };

  // Empty until OnAttached has recorded a session for the target, which is what Open polls for.
  std::string SessionOf(const std::string& targetId) const {
    for (const auto& [session, page] : pages_) {
      if (page.targetId == targetId) return session;
    }
    return {};
  }

  // The page the person looks at: the last window opened that is still there.
  std::string ActiveSession() const {
    // Pop-ups recorded as lastPage_ come first, then the window Open made, then any other page
    // session. A frame session is never chosen here.
    if (!lastPage_.empty() && pages_.contains(lastPage_)) return lastPage_;
    if (pages_.contains(main_)) return main_;
    for (const auto& [session, page] : pages_) {
      if (page.type == "page") return session;
    }
    throw Error("The browser window was closed.");
  }

  json Evaluate(const std::string& expression) {
    // With returnByValue the result comes back as plain JSON. A missing value gives null, and an
    // exception thrown in the page becomes an Error.
    json answer = connection_->Call(
        "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, ActiveSession());
    if (answer.contains("exceptionDetails")) throw Error("the page's script failed");
    return answer["result"].value("value", json());
  }

  void OnAttached(const devtools::Message& m) {
    std::string session = m.result.value("sessionId", "");
    json info = m.result.value("targetInfo", json::object());
    std::string type = info.value("type", "");
    auto& c = *connection_;
    // Other kinds of target, such as workers, are only let run and are not tracked.
    if (type != "page" && type != "iframe") {
      c.Send("Runtime.runIfWaitingForDebugger", nullptr, session);
      return;
    }
    pages_[session] = {info.value("targetId", ""), type};
    if (type == "page" && !main_.empty()) lastPage_ = session;
    // Every document of this target, frames of the same site included, gets the script in a
    // world of its own; frames of other sites and pop-ups attach as targets of their own and
    // get it here too.
    c.Send("Page.enable", nullptr, session);
    c.Send("Runtime.enable", nullptr, session);
    c.Send("Runtime.addBinding",
           {{"name", kRecorderBinding}, {"executionContextName", kRecorderWorld}}, session);
    c.Send("Page.addScriptToEvaluateOnNewDocument",
           {{"source", RecorderScript()}, {"worldName", kRecorderWorld}, {"runImmediately", true}},
           session);
    c.Send("Target.setAutoAttach",
           {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, session);
    // Resumed last, so the binding and the script are already in place when the first document
    // runs.
    c.Send("Runtime.runIfWaitingForDebugger", nullptr, session);
  }

  void OnStep(const std::string& payload) {
    json j = json::parse(payload, nullptr, false);
    // A report that is not valid JSON is dropped without a trace.
    if (j.is_discarded()) return;
    RecordedForm form;
    form.pageUrl = j.value("url", "");
    form.formName = j.value("name", "");
    form.formId = j.value("id", "");
    form.position = j.value("position", 0);
    for (const json& f : j.value("fields", json::array())) form.fields.push_back(FieldFrom(f));
    // Anything other than "click" counts as a submit.
    form.sentBy = j.value("sentBy", "") == "click" ? SentBy::kClick : SentBy::kSubmit;
    if (j.contains("sender") && j["sender"].is_object()) form.sender = FieldFrom(j["sender"]);
    form.pageHtml = j.value("html", "");
    form.pageText = j.value("text", "");
    for (const json& n : j.value("notes", json::array())) {
      if (n.is_string()) form.notes.push_back(n.get<std::string>());
    }
    // Reports are kept in the order they arrive, across every page and frame.
    forms_.push_back(std::move(form));
  }

  std::unique_ptr<ChromiumProcess> process_;
  std::unique_ptr<devtools::Connection> connection_;
  // Keyed by session id.
  std::map<std::string, Page> pages_;
  // Whether the page of each session has fired its load event since Open cleared it.
  std::map<std::string, bool> loaded_;
  std::map<std::string, int> documentStatus_;  // the last document's HTTP status per page
  // The session of the window Open created; empty until then.
  std::string main_;
  // The last page session attached after main_ was set, meaning a window the site opened.
  std::string lastPage_;
  std::vector<RecordedForm> forms_;
};

}  // namespace

// The recorder always runs in a visible window with the program's user agent. If Start fails, the
// browser object is destroyed here, and its destructor closes Chromium.
ErrorOr<std::unique_ptr<RecorderBrowser>> StartRecorderBrowser() {
  ChromiumLaunchOptions launch;
  launch.windowMode = BrowserWindowMode::Visible;
  launch.userAgent = kUserAgent;
  ErrorOr<std::unique_ptr<ChromiumProcess>> started = ChromiumProcess::Start(launch);
  if (!started) return ErrorOr<std::unique_ptr<RecorderBrowser>>::Failure(started.Reason());
  auto browser = std::make_unique<ChromiumRecorderBrowser>(started.ReleaseValue());
  if (auto ready = browser->Start(); !ready)
    return ErrorOr<std::unique_ptr<RecorderBrowser>>::Failure(ready.Reason());
  return std::unique_ptr<RecorderBrowser>(std::move(browser));
}

}  // namespace quorvel::record
