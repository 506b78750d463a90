#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browser/send_browser.h"

namespace quorvel::testing {

// The browser side of a send for tests: records what a send asks of it and answers with what
// the test set.
class FakeSendBrowser : public SendBrowser {
 public:
  ErrorOr<void> Load(const RequestPlan& plan) override {
    loads.push_back(plan.request);
    if (loadFailure) return ErrorOr<void>::Failure(*loadFailure);
    return {};
  }
  void BeginRequest() override { ++requestsBegun; }
  RequestAnswer AnswerToRequest() override { return answer; }
  std::string CurrentAddress() override { return currentAddress; }
  ErrorOr<std::optional<std::string>> PageText() override {
    ++pageTextReads;
    if (pageTextFailure) return ErrorOr<std::optional<std::string>>::Failure(*pageTextFailure);
    return std::optional<std::string>(pageText);
  }
  FormFillOutcome SubmitForm(const FormPlan& plan) override {
    submittedForms.push_back(plan);
    return formOutcome;
  }
  void WaitAfterSentForm() override { ++waitsAfterForm; }
  ErrorOr<std::optional<ShownPage>> ReadShownPage() override {
    ++shownPageReads;
    if (shownPageFailure) {
      return ErrorOr<std::optional<ShownPage>>::Failure(*shownPageFailure);
    }
    return showsAPage ? std::optional<ShownPage>(shownPage) : std::nullopt;
  }

  // What the test sets.
  std::string currentAddress = "http://127.0.0.1/shown";
  std::string pageText = "<html>Sent</html>\r\n";
  std::optional<std::string> loadFailure;
  std::optional<std::string> pageTextFailure;
  FormFillOutcome formOutcome{true, {}, {}, {}};
  ShownPage shownPage{std::string("<html><body>Shown</body></html>"),
                      std::string("\x89PNG\r\n\x1a\n")};
  std::optional<std::string> shownPageFailure;
  bool showsAPage = true;  // false: no page yet
  // What the send's request came to.
  RequestAnswer answer{RequestAnswer::Kind::kAnswered, 200, "OK", {}};

  // What the send asked.
  std::vector<PageRequest> loads;
  std::vector<FormPlan> submittedForms;
  int pageTextReads = 0;
  int requestsBegun = 0;
  int waitsAfterForm = 0;
  int shownPageReads = 0;
};

}  // namespace quorvel::testing
