// The browser's settings and the factory.
#include "browser/chromium/chromium_browser.h"

#include "browser/chromium/chromium_host.h"
#include "browser/chromium/chromium_values.h"
#include "support/text_codec.h"

namespace quorvel {

namespace chromium {

void ChromiumBrowser::SetUserAgent(const std::string& userAgent) {
  host_->userAgent = userAgent;
  if (host_->Started() && !sessionId_.empty() && !host_->Ended()) {
    host_->Connection().Call("Network.setUserAgentOverride", {{"userAgent", userAgent}},
                             sessionId_);
  }
}

void ChromiumBrowser::Start(const ProxySettings& proxy) {
  // The proxy address shapes the browser context when the first page opens; the credentials
  // answer every later challenge.
  host_->proxy = proxy;
  EnsurePage();
}

void ChromiumBrowser::SetVisible(bool visible) { host_->visible = visible; }

std::string ChromiumBrowser::Version() {
  // A browser that runs tells its own version. Otherwise the binary that the window setting
  // would start says it without a browser being started: starting one here would fix the
  // window before the run has decided it.
  if (!host_->Started()) {
    return BrowserBinaryVersion(host_->visible ? BrowserWindowMode::Visible
                                               : BrowserWindowMode::Headless);
  }
  std::string product = Text(host_->Connection().Call("Browser.getVersion"), "product");
  // The headless shell calls itself so; the engine and its version are those of the browser.
  const std::string headless = "HeadlessChrome/";
  if (product.rfind(headless, 0) == 0) product = "Chrome/" + product.substr(headless.size());
  return product;
}

}  // namespace chromium

std::unique_ptr<Browser> CreateChromiumBrowser(const ChromiumOptions& options) {
  return std::make_unique<chromium::ChromiumBrowser>(
      std::make_shared<chromium::ChromiumHost>(options));
}

}  // namespace quorvel
