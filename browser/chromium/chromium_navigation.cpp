// Navigation and load state: where a page is going, whether it is still loading.
#include "browser/chromium/chromium_host.h"
#include "browser/devtools/document_answers.h"
#include "browser/navigation.h"
#include "support/base/text_utils.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel::chromium {

namespace {

// A navigation that was asked for but whose load has not been seen starting yet counts as a
// load for this long; then it is taken as one that never started (a cancelled click).
constexpr auto kPendingNavigationLimit = std::chrono::seconds(5);

}  // namespace

void ChromiumBrowser::Navigate(const RequestPlan& plan) {
  EnsurePage();
  // The body and header lines go out as planned; the plan has applied the browser's rules.
  NavigationOverride navigation;
  navigation.body = plan.body;
  navigation.headers = plan.headers.headers;
  if (noteHandler_) {
    for (const std::string& note : plan.headers.notes) noteHandler_(note);
  }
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
  c.Send("Page.navigate", {{"url", plan.address}}, sessionId_,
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
    throw Error(*refused);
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
  FollowLoadOnPageClock();
  return pendingNavigation_ || !loadingFrames_.empty();
}

ReadyState ChromiumBrowser::GetReadyState() {
  if (!host_->Started()) return ReadyState::Uninitialized;
  host_->Poll();
  CheckAlive();
  ExpirePendingNavigation();
  FollowLoadOnPageClock();
  if (pendingNavigation_ || !loadingFrames_.empty()) return ReadyState::Loading;
  return hasDocument_ ? ReadyState::Complete : ReadyState::Uninitialized;
}

std::string ChromiumBrowser::LocationAddress() {
  host_->Poll();
  if (location_.empty() && hasDocument_) {
    json href = CallInDocument(DocumentId{}, "function(doc) { return doc.location.href; }", {});
    if (href.is_string()) location_ = href.get<std::string>();
  }
  return location_;
}

DocumentAnswer ChromiumBrowser::MainDocumentAnswer() {
  if (host_->Started()) host_->Poll();
  return documentAnswer_;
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

void ChromiumBrowser::OnLoadingFailed(const json& params) {
  // A document's failure comes just before the error page that stands for it is shown.
  if (params.value("type", "") != "Document" || params.value("canceled", false)) return;
  lastDocumentError_ = params.value("errorText", "");
  // A server that could not be reached looks different in the debug log from one that refused.
  const std::string requestId = params.value("requestId", "");
  if (mainDocumentRequests_.contains(requestId) && requestId == newestDocumentRequestId_) {
    documentAnswer_.httpStatus.reset();
    documentAnswer_.loadError = lastDocumentError_.empty() ? "net::ERR_FAILED" : lastDocumentError_;
  }
  if (noteHandler_ && mainDocumentRequests_.contains(requestId)) {
    noteHandler_(devtools::LoadFailureNote(params));
  }
}

void ChromiumBrowser::OnFrameNavigated(const json& frame) {
  if (frame.contains("parentId")) return;
  // The page now shown is the newest request's own document, or it is not.
  const std::string loader = frame.value("loaderId", "");
  if (!loader.empty()) {
    documentAnswer_.shown = !newestDocumentLoaderId_.empty() && loader == newestDocumentLoaderId_;
  }
  // The browser shows its own error page for a load that failed; the address is still the one
  // that failed, as the scenario asked for it.
  errorPage_ = frame.contains("unreachableUrl");
  if (errorPage_) {
    failedAddress_ = frame.value("unreachableUrl", "");
    loadError_ = lastDocumentError_.empty() ? std::string("net::ERR_FAILED") : lastDocumentError_;
    location_ = failedAddress_;
    if (frame.contains("mimeType")) mimeType_ = frame.value("mimeType", "");
    if (navigatedOnce_) hasDocument_ = true;
    return;
  }
  location_ = frame.value("url", "");
  if (frame.contains("mimeType")) mimeType_ = frame.value("mimeType", "");
  if (navigatedOnce_) hasDocument_ = true;
}

}  // namespace quorvel::chromium
