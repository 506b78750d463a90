#pragma once

// Shared set-up of the tests that drive the real browser: a Qt application for the event
// loop, the browser, and the environment of the browser operations with short waits.

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <memory>

#include "browser/browser_environment.h"
#include "browser/chromium/chromium_browser.h"
#include "browser/chromium/chromium_process.h"
#include "support/error.h"
#include "support/message_pump.h"
#include "tests/fakes/browser_environment_parts.h"
#include "tests/testing/page_text_reading.h"
#include "tests/testing/test_site.h"

namespace quorvel::testing {

// The site of a test; a base listed before ChromiumFixture so that the browser (and its open
// connections) is gone before the site stops.
struct WithTestSite {
  // The one request the site got for `path`; a failure of the test when it got none or more.
  RecordedRequest OnlyRequestTo(const std::string& path) const {
    std::vector<RecordedRequest> requests = site.RequestsTo(path);
    EXPECT_EQ(requests.size(), 1u) << path;
    return requests.empty() ? RecordedRequest{} : requests.front();
  }

  TestSite site;
};

// The element of `elements` with the name `name`; throws when there is none, which fails the test.
inline const ElementInfo& Named(const std::vector<ElementInfo>& elements, const std::string& name) {
  for (const ElementInfo& e : elements) {
    if (e.name == name) return e;
  }
  throw Error("no element named " + name);
}

class ChromiumFixture : public BrowserEnvironmentParts<QtMessagePump> {
 public:
  ChromiumFixture() {
    ChromiumOptions options;
    if (const char* log = getenv("QUORVEL_TEST_BROWSER_LOG")) options.stderrPath = log;
    current = CreateChromiumBrowser(options);
    current->SetUserAgent(kUserAgent);
    current->SetNewWindowHandler(
        [this](std::unique_ptr<Browser> popup) { Adopt(std::move(popup)); });
    env.timing.pollMilliseconds = 50;
    env.timing.settlingRounds = 6;
  }
  ~ChromiumFixture() {
    windows.clear();
    current.reset();
  }

  // The text of the current page as a send reads it; a failure of the test when it cannot be read.
  std::string PageText() {
    std::string text;
    EXPECT_TRUE(ReadPageText(env, text));
    return text;
  }

  // A pop-up becomes the current browser, as the run root does with it.
  void Adopt(std::unique_ptr<Browser> popup) {
    popup->SetNewWindowHandler([this](std::unique_ptr<Browser> next) { Adopt(std::move(next)); });
    windows.push_back(std::move(current));
    current = std::move(popup);
    ++popups;
  }

  static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)";

  std::unique_ptr<Browser> current;
  std::vector<std::unique_ptr<Browser>> windows;
  int popups = 0;
  BrowserEnvironment env = MakeEnvironment([this]() -> Browser& { return *current; });
};

}  // namespace quorvel::testing
