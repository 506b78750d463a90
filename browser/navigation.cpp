#include "browser/navigation.h"

#include "support/error.h"

namespace quorvel {

namespace {

bool Blank(const std::string& text) {
  for (unsigned char c : text) {
    if (c > ' ') return false;
  }
  return true;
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

std::optional<std::string> BuildPostData(const std::string& postData) {
  // The body is the text's own bytes; no zero byte is added after them.
  if (postData.empty()) return std::nullopt;
  return postData;
}

void WaitForBrowser(BrowserEnvironment& env) {
  env.pump.ProcessMessages();
  BusyPhase(env);
  env.pump.ProcessMessages();
  for (int round = 0; round < env.timing.settlingRounds; ++round) {
    if (Stopped(env) || env.currentBrowser().GetReadyState() != ReadyState::Complete) break;
    env.pump.ProcessMessages();
    env.pump.Sleep(env.timing.pollMilliseconds);
  }
  env.pump.ProcessMessages();
  BusyPhase(env);
  env.pump.ProcessMessages();
}

void AbortTimerTimer(BrowserEnvironment& env) {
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
