#pragma once

#include <optional>
#include <string>

#include "browser/request_plan.h"

namespace quorvel {

enum class ReadyState { Uninitialized = 0, Loading = 1, Loaded = 2, Interactive = 3, Complete = 4 };

// What the newest request for a page's main document came to: the server's answer, or the
// browser's name of the error of a load that got none. Neither while it is still waiting.
struct DocumentAnswer {
  // Counts the main-document requests of this page (a redirect's hops are one request); 0
  // before the first. A send tells by it whether a request was made since its own began.
  long long request = 0;
  std::optional<int> httpStatus;  // the status of the answer, the last hop of a redirect
  std::string statusText;         // as the server sent it ("Internal Server Error")
  std::string loadError;          // "net::ERR_CONNECTION_REFUSED" when no answer came
  // The page shown is this request's document (its answer, or the browser's error page for
  // it); false while it is not, and for an answer that leaves the page as it was (a 204, a
  // download).
  bool shown = false;
};

// Loading a page and timing it: what the navigation and its waits need of a browser window.
// Operations that fail raise quorvel::Error with a message that says what went wrong.
class PageLoading {
 public:
  virtual ~PageLoading() = default;

  // Starts loading the planned request: its address, its body (which makes it a POST) and its
  // header lines exactly as planned, the browser's rules already applied; the plan's notes go
  // to the note handler. The cache is neither read nor written. Returns once the load has
  // started: Busy() and GetReadyState() report it from then on.
  virtual void Navigate(const RequestPlan& plan) = 0;
  virtual bool Busy() = 0;
  virtual ReadyState GetReadyState() = 0;
  virtual std::string LocationAddress() = 0;
  // What the newest main-document request of the page came to (see DocumentAnswer).
  virtual DocumentAnswer MainDocumentAnswer() = 0;

  // The page's own clock. Until the first allowance it runs with the wall clock; from then on
  // it moves only as far as it is allowed. An allowance lets it run on for that many
  // milliseconds of page time as fast as the page goes: its timers, intervals, refreshes and
  // script navigations that fall due run in order, while a network request of the page is
  // awaited in real time with the clock standing still. A new allowance replaces one not yet used
  // up. While the clock is held a load of the page goes on: the browser lets the page have as
  // much time as has really passed while the load is followed (Busy, GetReadyState), never more.
  virtual void AllowPageTime(int pageMilliseconds) = 0;
  // Whether the last allowance has run out (true when none was given).
  virtual bool PageTimeUsedUp() = 0;
  // Stops the page's clock where it stands; an allowance not used up is dropped.
  virtual void HoldPageClock() = 0;
};

}  // namespace quorvel
