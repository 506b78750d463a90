#include "browser/navigation.h"

#include <algorithm>

#include "support/error.h"
#include "support/text_utils.h"

namespace quorvel {

namespace {

bool Blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

bool Stopped(BrowserEnvironment& env) { return env.abortFlag || env.pump.QuitRequested(); }

void BusyPhase(BrowserEnvironment& env) {
  while (!Stopped(env) && env.currentBrowser().Busy()) {
    env.pump.ProcessMessages();
    env.pump.Sleep(env.timing.pollMilliseconds);
  }
}

}  // namespace

std::string BuildHeaderBlock(const std::string& headers, const std::string& referer) {
  std::string block;
  bool any = false;
  if (!Blank(headers)) {
    block += headers + "\r";
    any = true;
  }
  if (!Blank(referer)) {
    block += "Referer: " + referer + "\r";
    any = true;
  }
  if (any) block.push_back('\0');
  return block;
}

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

std::string AddressWithScheme(const std::string& address) {
  if (address.find("://") != std::string::npos) return address;
  for (const char* scheme : {"about:", "data:", "javascript:", "file:", "blob:"}) {
    if (AsciiLower(address).rfind(scheme, 0) == 0) return address;
  }
  return "http://" + address;
}

std::optional<std::string> BuildPostData(const std::string& postData) {
  // The body is the text's own bytes; no zero byte is added after them.
  if (postData.empty()) return std::nullopt;
  return postData;
}

void WaitForBrowser(BrowserEnvironment& env) {
  env.pump.ProcessMessages();
  BusyPhase(env);
  env.pump.ProcessMessages();
  if (env.progress) env.progress->Step(ProgressStep::Settling);
  for (int round = 0; round < env.timing.settlingRounds; ++round) {
    if (Stopped(env) || env.currentBrowser().GetReadyState() != ReadyState::Complete) break;
    env.pump.ProcessMessages();
    env.pump.Sleep(env.timing.pollMilliseconds);
  }
  env.pump.ProcessMessages();
  BusyPhase(env);
  env.pump.ProcessMessages();
}

PageWait WaitForPageComplete(BrowserEnvironment& env, int pollMilliseconds) {
  for (;;) {
    Browser& browser = env.currentBrowser();
    if (browser.GetReadyState() == ReadyState::Complete) return PageWait::Complete;
    if (!browser.HasDocument() && !browser.Busy()) return PageWait::NoPage;
    env.pump.ProcessMessages();
    if (env.pump.QuitRequested()) return PageWait::Quit;
    env.pump.Sleep(pollMilliseconds);
  }
}

void AbortNavigationWait(BrowserEnvironment& env) {
  env.abortFlag = true;
  if (env.abortTimer) env.abortTimer->SetEnabled(false);
}

void SetProxyOption(BrowserEnvironment& env) {
  if (env.settings.proxyAddress.empty()) return;
  ProxySettings proxy;
  proxy.address = env.settings.proxyAddress;
  // The credentials answer the proxy's challenge; they never become part of an address,
  // which would hand them to every web site.
  proxy.user = env.stored.proxyUser;
  proxy.password = env.stored.proxyPassword;
  env.currentBrowser().SetProxy(proxy);
}

void Navigate(BrowserEnvironment& env, const std::string& address, const std::string& postData,
              const std::string& referer, const std::string& headers) {
  try {
    std::optional<std::string> body = BuildPostData(postData);
    std::string block = BuildHeaderBlock(headers, referer);
    if (env.settings.proxyFlag) SetProxyOption(env);
    if (env.abortTimer) {
      env.abortTimer->SetInterval(env.timing.abortMilliseconds);
      env.abortTimer->SetEnabled(true);
    }
    if (env.progress) env.progress->Step(ProgressStep::Loading, address);
    env.currentBrowser().Navigate(address, body, block);
    env.abortFlag = false;
    WaitForBrowser(env);
    if (env.abortTimer) env.abortTimer->SetEnabled(false);
  } catch (const std::exception& error) {
    if (!env.settings.quiet) {
      env.messageBoxes.Show(TaggedText(393, error.what()), MessageIcon::Error);
    }
  }
}

}  // namespace quorvel
