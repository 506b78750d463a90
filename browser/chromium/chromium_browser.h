#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser.h"
#include "browser/devtools/connection.h"
#include "browser/request_headers.h"

namespace quorvel {

struct ChromiumOptions {
  // A command the browser does not answer within this time is an error, not a hang.
  std::chrono::milliseconds commandTimeout{30000};
  // Where the browser's own diagnostics go; empty: nowhere.
  std::string stderrPath;
  // The pages show saved copies from files and reach nothing else: every request of a page
  // that is not for a file: address (documents, pictures, scripts, fetches, form submissions,
  // web sockets) is refused before it leaves the browser.
  bool refuseNetwork = false;
};

// The browser component over Chromium. The browser process starts with the first operation
// that needs a page (Start, Navigate, element access), not before; the proxy given to Start and
// SetUserAgent and SetVisible given before that shape how it starts. Every browser that a page
// opens (a link with a target, window.open) shares the process and is handed to the
// NewWindowHandler of the browser whose page opened it. The process ends when the last of these
// browsers is destroyed, and in every case through ShutdownAllBrowsers
// (browser/chromium/chromium_process.h).
std::unique_ptr<Browser> CreateChromiumBrowser(const ChromiumOptions& options = {});

}  // namespace quorvel

namespace quorvel::chromium {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

class ChromiumHost;

// One page of the browser process: the Browser that the rest of the program drives, in every
// role (PageLoading, PageDocument, PageActions, BrowserSession). Its operations are spread over
// the files of this folder by concern: targets and pop-ups (chromium_targets.cpp), navigation and
// load state (chromium_navigation.cpp), request interception (chromium_interception.cpp),
// document reading (chromium_document.cpp), input (chromium_input.cpp), the page clock
// (chromium_page_clock.cpp), downloads (chromium_download.cpp), and its settings
// (chromium_browser.cpp). Its members and the host's event handlers are for the adapter's own
// files; the rest of the program holds it as a Browser made by CreateChromiumBrowser.
class ChromiumBrowser : public Browser {
 public:
  explicit ChromiumBrowser(std::shared_ptr<ChromiumHost> host);
  ~ChromiumBrowser() override;

  void Navigate(const RequestPlan& plan) override;
  bool Busy() override;
  ReadyState GetReadyState() override;
  std::string LocationAddress() override;
  DocumentAnswer MainDocumentAnswer() override;
  void SetUserAgent(const std::string& userAgent) override;
  void SetVisible(bool visible) override;
  std::string Version() override;
  void Start(const ProxySettings& proxy) override;
  bool HasDocument() override;
  bool HasHtmlDocument() override;
  std::string SavedMarkup() override;
  std::string DocumentElementInnerHtml() override;
  std::vector<FrameInfo> Frames() override;
  std::string BodyOuterHtml(DocumentId document) override;
  std::vector<ElementInfo> Elements(DocumentId document, const std::string& tagName,
                                    ElementDetail detail) override;
  void SetValue(ElementRef element, const std::string& value) override;
  void SetChecked(ElementRef element, bool checked) override;
  int SetSelectedIndex(ElementRef select, int index) override;
  int SetSelectValue(ElementRef select, const std::string& value) override;
  void SelectOption(ElementRef select, int optionIndex) override;
  void Click(ElementRef element) override;
  void SubmitForm(ElementRef form) override;
  std::vector<SubmittedField> SubmittedFields(ElementRef form,
                                              std::optional<ElementRef> submitter) override;
  void SetInputFile(ElementRef fileInput, const std::string& path) override;
  void Focus(ElementRef element) override;
  void ActivateForInput() override;
  void AllowPageTime(int pageMilliseconds) override;
  bool PageTimeUsedUp() override;
  void HoldPageClock() override;
  std::string Download(const std::string& address) override;
  std::string ShownMarkupUtf8() override;
  std::string ScreenshotPng() override;
  void SetNewWindowHandler(NewWindowHandler handler) override { newWindowHandler_ = handler; }
  void SetNoteHandler(NoteHandler handler) override { noteHandler_ = std::move(handler); }

  // Called by the host.
  void Attach(const std::string& targetId, const std::string& sessionId);
  void OnFrameStartedLoading(const std::string& frameId);
  void OnFrameStoppedLoading(const std::string& frameId);
  void OnFrameNavigated(const json& frame);
  void OnDocumentResponse(const json& params);
  // A request of the page failed; the top document's failure names the error page's error.
  void OnLoadingFailed(const json& params);
  void OnRequestPaused(const std::string& sessionId, const json& params);
  void OnCrashed() { crashed_ = true; }
  // The page has used up the page time it was allowed.
  void OnPageTimeUsedUp();
  // A request of the page's own renderer began or ended (Network domain).
  void OnRequestStarted(const std::string& requestId) { requestsInFlight_.insert(requestId); }
  void OnRequestEnded(const std::string& requestId) {
    requestsInFlight_.erase(requestId);
    mainDocumentRequests_.erase(requestId);
  }
  // A request is about to be sent: the main document's are followed for the debug log's notes
  // of their answers, a redirect's answer among them.
  void OnRequestWillBeSent(const json& params);
  // A pop-up's page may have begun (or finished) its load before its events were on: asks the
  // page where it stands.
  void CatchUp();
  void OnDetached() { detached_ = true; }
  void ExpectPopupLoad() {
    navigatedOnce_ = true;
    ExpectLoad();
  }
  void ExpectLoad() {
    pendingNavigation_ = true;
    pendingSince_ = Clock::now();
  }
  const std::string& TargetId() const { return targetId_; }
  const std::string& SessionId() const { return sessionId_; }
  NewWindowHandler& WindowHandler() { return newWindowHandler_; }

 private:
  struct NavigationOverride {
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct DocumentTarget {
    std::string sessionId;
    std::string documentExpression;
    long long contextId = 0;  // a frame's own script context; 0: the session's page
  };

  // Starts the browser and opens this browser's page when that has not happened yet.
  void EnsurePage();
  void CheckAlive();
  void ExpirePendingNavigation();
  DocumentTarget ResolveDocument(DocumentId document);
  // Calls a page-side function with the document and the arguments (JSON texts).
  json CallInDocument(DocumentId document, const std::string& function,
                      const std::vector<std::string>& arguments, bool awaitPromise = false);
  json ElementCall(ElementRef element, const std::string& body,
                   const std::vector<std::string>& arguments = {});
  void NavigatingAction(ElementRef element, const char* action);
  // While the page's clock is held and a load is followed, lets the page have the real time
  // that has passed since the last look.
  void FollowLoadOnPageClock();
  void SetPageClockPolicy(const json& policy);
  // Asks the page for its clock; the answer (none when the page cannot tell) goes to the
  // handler unless another allowance or a hold has come meanwhile. Never waits.
  void AskPageTime(std::function<void(std::optional<double>)> handler);
  // Compares the page's clock with the wall clock during an allowance and grants what it needs.
  void ReconsiderAllowance(std::optional<double> pageNow, bool grantEnded);
  // Lets the page have that much time on its clock, whether or not it waits for the network,
  // and waits as long in real time: the moment after an action on a held clock.
  void GivePageAMoment(int milliseconds);

  std::shared_ptr<ChromiumHost> host_;
  std::string targetId_;
  std::string sessionId_;
  NewWindowHandler newWindowHandler_;
  NoteHandler noteHandler_;
  bool pendingNavigation_ = false;
  Clock::time_point pendingSince_;
  std::set<std::string> loadingFrames_;
  std::set<std::string> requestsInFlight_;  // the page's requests not yet finished or failed
  // The requests in flight that load the main document.
  std::set<std::string> mainDocumentRequests_;
  long long loadStarts_ = 0;  // loads seen starting, for telling whether one began meanwhile
  bool navigatedOnce_ = false;
  bool hasDocument_ = false;
  bool crashed_ = false;
  bool detached_ = false;
  std::string location_;
  std::string mimeType_;
  std::string documentRequestId_;
  // The page shown is the browser's error page for a load that failed: the address that failed
  // and the browser's name of the error ("net::ERR_CONNECTION_REFUSED").
  bool errorPage_ = false;
  std::string failedAddress_;
  std::string loadError_;
  std::string lastDocumentError_;  // the error of the last document request that failed
  DocumentAnswer documentAnswer_;  // what the newest main-document request came to
  std::string newestDocumentRequestId_;
  std::string newestDocumentLoaderId_;  // the document that request commits as
  std::optional<NavigationOverride> override_;
  // The page's clock (chromium_page_clock.cpp).
  struct PageClock {
    bool virtualTime = false;  // set on the first allowance; the page's clock stays virtual
    bool allowance = false;    // an allowance is running
    long long serial = 0;      // counts allowances and holds; a late answer of an earlier one
                               // is dropped
    int allowed = 0;           // the allowance's page milliseconds
    // The page's clock (its Date.now(), which runs on the page's time) when the allowance
    // began, once the page has told it, and the wall clock then. When the page cannot tell, the
    // allowance ends with its first grant.
    std::optional<double> startPageTime;
    bool startUnknown = false;
    Clock::time_point startRealTime;
    Clock::time_point nextLook;  // when to compare the two clocks again
    bool looking = false;        // a comparison waits for the page's answer
    bool catchingUp = false;     // the grant in force runs whatever the network does
    bool grantEnded = false;     // the browser reported the end of a grant
    bool followingLoad = false;  // a load is being followed while the clock is held
    Clock::time_point lastGrant;
  } pageClock_;
  long long navigationSerial_ = 0;
  // Replies that arrive after this browser is gone see the pointer expired.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace quorvel::chromium
