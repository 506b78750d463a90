#pragma once

#include "browser/browser_environment.h"
#include "browser/forms.h"
#include "browser/send_browser.h"

namespace quorvel {

// The wait after a sent form: page time on the page clock, and never longer than the same
// sleeps on the wall clock. The command line cannot change it; tests use a shorter one.
struct SendTiming {
  int settleSleeps = 501;            // after a form was sent: this many rounds of...
  int settleSleepMilliseconds = 10;  // ...a sleep of this long, then pending messages
};

// The send's browser side over the browser operations of the run: navigation and its waits,
// the page text and the form fill, each acting on the browser that is current when it is called.
class RealSendBrowser : public SendBrowser {
 public:
  RealSendBrowser(BrowserEnvironment& env, SendTiming timing);

  ErrorOr<void> Load(const RequestPlan& plan) override;
  void BeginRequest() override;
  RequestAnswer AnswerToRequest() override;
  std::string CurrentAddress() override;
  ErrorOr<std::optional<std::string>> PageText() override;
  FormFillOutcome SubmitForm(const FormPlan& plan) override;
  void WaitAfterSentForm() override;
  ErrorOr<std::optional<ShownPage>> ReadShownPage() override;

 private:
  BrowserEnvironment& env_;
  SendTiming timing_;
  FormOperations forms_;
  // The browser current when the send's request began and its count of main-document requests
  // then (DocumentAnswer::request).
  const Browser* requestBrowser_ = nullptr;
  long long requestsBefore_ = 0;
};

}  // namespace quorvel
