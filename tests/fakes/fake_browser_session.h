#pragma once

#include <map>
#include <string>
#include <vector>

#include "browser/browser_session.h"
#include "support/error.h"

namespace quorvel::testing {

// A browser session without a browser: the start, the settings and the downloads are recorded,
// and a download answers what the test set.
class FakeBrowserSession : public virtual BrowserSession {
 public:
  // Test set-up.
  std::map<std::string, std::string> downloads;  // address -> body; others fail
  std::string startFailure;                      // when set, Start() fails with this message

  // Recorded.
  std::vector<std::string> downloadRequests;
  std::string userAgent;
  ProxySettings proxy;
  bool visible = false;
  int opens = 0;  // calls of Start()
  NewWindowHandler newWindowHandler;

  void Start(const ProxySettings& settings) override {
    proxy = settings;
    ++opens;
    if (!startFailure.empty()) throw Error(startFailure);
  }
  void SetVisible(bool v) override { visible = v; }
  void SetUserAgent(const std::string& agent) override { userAgent = agent; }
  std::string Version() override { return "0.0 (fake)"; }
  std::string Download(const std::string& address) override {
    downloadRequests.push_back(address);
    auto it = downloads.find(address);
    if (it == downloads.end()) throw Error("download failed: " + address);
    return it->second;
  }
  void SetNewWindowHandler(NewWindowHandler handler) override {
    newWindowHandler = std::move(handler);
  }
};

}  // namespace quorvel::testing
