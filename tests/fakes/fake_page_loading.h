#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browser/page_loading.h"

namespace quorvel::testing {

// Loading without a browser: every navigation is recorded, and the load state and the page
// clock answer what the test set.
class FakePageLoading : public virtual PageLoading {
 public:
  struct NavigateCall {
    std::string address;  // as the scenario gave it
    std::optional<std::string> postData;
    std::string headerBlock;
  };

  // Test set-up.
  std::string location;
  bool busy = false;
  ReadyState readyState = ReadyState::Complete;
  // Busy() answers true this many more times before it answers `busy`.
  int busyPolls = 0;
  // What every navigation's main document gets: an answer of this status, or this error when
  // it is not empty; each navigation counts as a new request.
  int answerStatus = 200;
  std::string answerError;
  DocumentAnswer answer;

  // Recorded.
  std::vector<NavigateCall> navigations;
  int busyQueries = 0;
  int readyStateQueries = 0;

  // The page clock: every allowance and hold in order ("allow 10000", "hold"). PageTimeUsedUp()
  // answers false this many more times after an allowance, then true.
  std::vector<std::string> pageClock;
  int pageTimePolls = 0;
  int pageTimeLeft = 0;

  void Navigate(const RequestPlan& plan) override {
    navigations.push_back({plan.request.address, plan.body, plan.headerBlock});
    location = plan.request.address;
    answer.request += 1;
    answer.httpStatus.reset();
    answer.loadError = answerError;
    answer.shown = true;
    if (answerError.empty()) answer.httpStatus = answerStatus;
  }
  bool Busy() override {
    ++busyQueries;
    if (busyPolls > 0) {
      --busyPolls;
      return true;
    }
    return busy;
  }
  ReadyState GetReadyState() override {
    ++readyStateQueries;
    return readyState;
  }
  std::string LocationAddress() override { return location; }
  DocumentAnswer MainDocumentAnswer() override { return answer; }

  void AllowPageTime(int pageMilliseconds) override {
    pageClock.push_back("allow " + std::to_string(pageMilliseconds));
    pageTimeLeft = pageTimePolls;
  }
  bool PageTimeUsedUp() override {
    if (pageTimeLeft > 0) {
      --pageTimeLeft;
      return false;
    }
    return true;
  }
  void HoldPageClock() override {
    pageClock.push_back("hold");
    pageTimeLeft = 0;
  }
};

}  // namespace quorvel::testing
