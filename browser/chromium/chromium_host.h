#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/chromium/chromium_browser.h"
#include "browser/chromium/chromium_process.h"
#include "browser/devtools/connection.h"
#include "support/message_pump.h"

namespace quorvel::chromium {

// Whether a held request (the params of Fetch.requestPaused) is the browser's own fetch of a
// page's icon, which no page asked for.
bool IsIconFetch(const json& params);
// Whether a held request is for a file: address, which a browser of saved copies lets through.
bool IsFileRequest(const json& params);

// The browser process shared by every page of a run: it starts the process, wires the
// protocol's events to the pages and hands pop-ups to the page that opened them.
class ChromiumHost : public std::enable_shared_from_this<ChromiumHost> {
 public:
  explicit ChromiumHost(ChromiumOptions options) : options_(std::move(options)) {}
  // Asks a running browser to close and gives it a moment to end with its helper processes
  // before the process group is ended.
  ~ChromiumHost();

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

  // The steps of EnsureStarted: the browser process, the protocol connection on its pipes, the
  // handlers of the protocol's events, and the automatic attachment to every page and frame.
  void StartProcess();
  void Connect();
  void WireTargetAndPageEvents(devtools::Connection& c);
  void WireNetworkEvents(devtools::Connection& c);
  void AttachToTargets();
  void OnAttached(const devtools::Message& message);
  // Answers a challenge of the proxy (or of a site) that the browser passes on.
  void OnAuthRequired(const devtools::Message& message);
  void DeliverPopups();
  void SetUpSession(const std::string& sessionId, bool isPage);
  ChromiumBrowser* PageOf(const std::string& sessionId) {
    auto it = sessions_.find(sessionId);
    return it == sessions_.end() ? nullptr : it->second.page;
  }

  ChromiumOptions options_;
  std::unique_ptr<ChromiumProcess> process_;
  std::unique_ptr<devtools::Connection> connection_;
  // Serves the browser's messages while the program sleeps between two polls, so that a held
  // page request goes out at once (see SleepWatch). Ends before the connection.
  std::unique_ptr<SleepWatch> sleepWatch_;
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

}  // namespace quorvel::chromium
