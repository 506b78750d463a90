#include "browser/navigation.h"

#include "support/text_utils.h"

namespace quorvel {

namespace {

bool Stopped(BrowserEnvironment& env) { return env.abortFlag || env.pump.QuitRequested(); }

void BusyPhase(BrowserEnvironment& env) {
  while (!Stopped(env) && env.currentBrowser().Busy()) {
    env.pump.ProcessMessages();
    env.pump.Sleep(env.timing.pollMilliseconds);
  }
}

}  // namespace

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

ErrorOr<void> Navigate(BrowserEnvironment& env, const std::string& address,
                       const std::string& postData, const std::string& referer,
                       const std::string& headers) {
  try {
    // The body and header block of the request plan; the browser plans its header lines from
    // the block itself (PlanRequestHeaders), which is what leaves.
    std::optional<std::string> body = BuildPostData(postData);
    std::string headerBlock = BuildHeaderBlock(headers, referer);
    if (env.settings.proxyFlag) SetProxyOption(env);
    if (env.abortTimer) {
      env.abortTimer->SetInterval(env.timing.abortMilliseconds);
      env.abortTimer->SetEnabled(true);
    }
    if (env.progress) env.progress->Step(ProgressStep::Loading, address);
    env.currentBrowser().Navigate(address, body, headerBlock);
    env.abortFlag = false;
    WaitForBrowser(env);
    if (env.abortTimer) env.abortTimer->SetEnabled(false);
    return {};
  } catch (const std::exception& error) {
    return ErrorOr<void>::Failure(error.what());
  }
}

}  // namespace quorvel
