#include "browser/real_send_browser.h"

#include "browser/navigation.h"
#include "browser/page_text.h"

namespace quorvel {

RealSendBrowser::RealSendBrowser(BrowserEnvironment& env, SendTiming timing)
    : env_(env), timing_(timing), forms_(env, items_, BrowserFormHooks(env)) {}

ErrorOr<void> RealSendBrowser::Load(const PageRequest& request) {
  return Navigate(env_, request.address, request.postData, request.referer, request.headers);
}

std::string RealSendBrowser::CurrentAddress() { return env_.currentBrowser().LocationAddress(); }

ErrorOr<std::optional<std::string>> RealSendBrowser::PageText() {
  ErrorOr<std::string> text = TakePageText(env_);
  if (!text) return ErrorOr<std::optional<std::string>>::Failure(text.Reason());
  return std::optional<std::string>(text.ReleaseValue());
}

FormFillOutcome RealSendBrowser::SubmitForm(const FormPlan& plan) {
  std::string before = env_.state.errorText;
  env_.state.errorText.clear();
  items_.Clear();
  items_.Add("SUBMIT=" + plan.submitLine);
  for (const FieldFill& field : plan.items) {
    const FormItemLine& line = field.line;
    items_.Add(std::to_string(field.number) + "=" + line.tag + "," + line.type + "," +
               line.namePattern + "," + line.value);
  }
  FormFillOutcome outcome;
  outcome.sent = forms_.SubmitForm(plan.formLine);
  outcome.errorText = env_.state.errorText;
  env_.state.errorText = before;
  return outcome;
}

void RealSendBrowser::WaitAfterSentForm() {
  // A submission's page may still be loading through scripts and redirects.
  for (int i = 0; i < timing_.settleSleeps && !env_.pump.QuitRequested(); ++i) {
    env_.pump.Sleep(timing_.settleSleepMilliseconds);
    env_.pump.ProcessMessages();
  }
}

}  // namespace quorvel
