#include "browser/real_send_browser.h"

#include <exception>
#include <functional>

#include "browser/navigation.h"
#include "browser/page_text.h"

namespace quorvel {

RealSendBrowser::RealSendBrowser(BrowserEnvironment& env, SendTiming timing)
    : env_(env), timing_(timing), forms_(env, BrowserFormHooks(env)) {}

ErrorOr<void> RealSendBrowser::Load(const RequestPlan& plan) { return Navigate(env_, plan); }

void RealSendBrowser::BeginRequest() {
  try {
    Browser& browser = env_.currentBrowser();
    requestBrowser_ = &browser;
    requestsBefore_ = browser.MainDocumentAnswer().request;
  } catch (const std::exception&) {
    // A browser that cannot tell now cannot later either; the answer is then unknown.
    requestBrowser_ = nullptr;
  }
}

RequestAnswer RealSendBrowser::AnswerToRequest() {
  RequestAnswer answer;
  try {
    Browser& browser = env_.currentBrowser();
    DocumentAnswer document = browser.MainDocumentAnswer();
    if (&browser != requestBrowser_) {
      // A pop-up opened by the request is its answer; one whose load began before its events
      // could be followed cannot tell what it got.
      if (requestBrowser_ == nullptr || document.request == 0) return answer;
    } else if (document.request <= requestsBefore_) {
      answer.kind = RequestAnswer::Kind::kNoRequest;
      return answer;
    }
    answer.httpStatus = document.httpStatus;
    answer.statusText = document.statusText;
    answer.loadError = document.loadError;
    if (!document.loadError.empty() || !document.httpStatus) {
      answer.kind = RequestAnswer::Kind::kNoAnswer;
    } else {
      answer.kind =
          document.shown ? RequestAnswer::Kind::kAnswered : RequestAnswer::Kind::kNotShown;
    }
  } catch (const std::exception&) {
    // A browser that has ended tells nothing; reading its page says why.
  }
  return answer;
}

std::string RealSendBrowser::CurrentAddress() { return env_.currentBrowser().LocationAddress(); }

ErrorOr<std::optional<std::string>> RealSendBrowser::PageText() {
  ErrorOr<std::string> text = TakePageText(env_);
  if (!text) return ErrorOr<std::optional<std::string>>::Failure(text.Reason());
  return std::optional<std::string>(text.ReleaseValue());
}

FormFillOutcome RealSendBrowser::SubmitForm(const FormPlan& plan) {
  return forms_.SubmitForm(plan);
}

void RealSendBrowser::WaitAfterSentForm() {
  // A submission's page may still be loading through scripts and redirects.
  const int wait = timing_.settleSleeps * timing_.settleSleepMilliseconds;
  if (env_.timing.clock == SettlingClock::Page) {
    if (env_.progress) env_.progress->Step(ProgressStep::WaitingForAnswer, {}, StepCount::None);
    RunPageClock(env_, wait, wait, OnNewLoad::KeepWaiting);
    return;
  }
  if (env_.progress) env_.progress->Step(ProgressStep::WaitingForAnswer);
  for (int i = 0; i < timing_.settleSleeps && !env_.pump.QuitRequested(); ++i) {
    env_.pump.Sleep(timing_.settleSleepMilliseconds);
    env_.pump.ProcessMessages();
  }
}

ErrorOr<std::optional<ShownPage>> RealSendBrowser::ReadShownPage() {
  using Result = ErrorOr<std::optional<ShownPage>>;
  // Each part is read on its own: a page whose picture cannot be taken still has its markup.
  auto read = [](const std::function<std::string()>& operation) -> ErrorOr<std::string> {
    try {
      return operation();
    } catch (const std::exception& failure) {
      return ErrorOr<std::string>::Failure(failure.what());
    }
  };
  try {
    Browser& browser = env_.currentBrowser();
    if (!browser.HasDocument()) return std::optional<ShownPage>();
    return std::optional<ShownPage>(
        ShownPage{read([&browser] { return browser.ShownMarkupUtf8(); }),
                  read([&browser] { return browser.ScreenshotPng(); })});
  } catch (const std::exception& failure) {
    return Result::Failure(failure.what());
  }
}

}  // namespace quorvel
