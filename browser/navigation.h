#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser_environment.h"
#include "browser/request_plan.h"
#include "support/base/error_or.h"

namespace quorvel {

// Loads a planned request into the current browser and waits for the page with
// WaitForBrowser. The wait is bounded by the environment's AbortTimer. A plan whose body cannot
// be sent is refused with its reason, and a failure of the browser is returned for the caller
// to show; an aborted or unfinished load is no failure.
ErrorOr<void> Navigate(BrowserEnvironment& env, const RequestPlan& plan);

// Navigate with the request that PlanRequest plans from the address, post data, referer and
// extra headers.
ErrorOr<void> Navigate(BrowserEnvironment& env, const std::string& address,
                       const std::string& postData, const std::string& referer,
                       const std::string& headers);

// Starts the current browser with the environment's proxy (BrowserSession::Start). Errors of
// the browser pass to the caller.
void StartBrowser(BrowserEnvironment& env);

// Waits until the current browser has finished loading and its page has stayed complete for
// the settling time (ten seconds of the page's clock, or of the wall clock when the timing says
// so), or a new load has begun and finished; ends at once once the abort flag is
// set or the application is asked to quit. Errors of the browser (it ended, it stopped
// answering) pass to the caller.
void WaitForBrowser(BrowserEnvironment& env);

// What a wait on the page clock does when the page begins a new load.
enum class OnNewLoad {
  EndTheWait,   // the settling after a page: a new load is waited for on its own
  KeepWaiting,  // the wait after a sent form: the answer's loads run within it
};

// Lets the current page run pageMilliseconds on its own clock and waits until it has, or until
// realMilliseconds of the wall clock have passed, whichever comes first; ends at once once the
// abort flag is set or the application is asked to quit. A pop-up that becomes the current
// browser meanwhile gets the same page time (or ends a wait that ends on a new load). The
// page's clock is held when the wait ends before the page time is used up.
void RunPageClock(BrowserEnvironment& env, int pageMilliseconds, int realMilliseconds,
                  OnNewLoad onNewLoad);

// How WaitForPageComplete ended.
enum class PageWait {
  Complete,  // the current browser's page is complete
  NoPage,    // no page is loaded and none is loading: there is nothing to wait for
  Quit,      // the application was asked to quit
};

// Processes messages until the current browser's page is complete, following a load in
// progress however long it takes: a load that outlived AbortTimer is still followed, and only
// the run time limit (whose timer fires inside the message processing) or a quit request ends
// the wait. Before the first page, with nothing loading, it returns at once. The current browser
// is read anew each round, so a pop-up opened meanwhile is the one waited for. Sleeps
// pollMilliseconds between two looks.
PageWait WaitForPageComplete(BrowserEnvironment& env, int pollMilliseconds);

// The AbortTimer's handler: sets the abort flag and disables the timer.
void AbortNavigationWait(BrowserEnvironment& env);

}  // namespace quorvel
