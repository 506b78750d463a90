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

}  // namespace chromium

std::unique_ptr<Browser> CreateChromiumBrowser(const ChromiumOptions& options) {
  return std::make_unique<chromium::ChromiumBrowser>(
      std::make_shared<chromium::ChromiumHost>(options));
}

}  // namespace quorvel
