#include "scenario/send_protocol.h"

#include "browser/form_match.h"
#include "browser/request_plan.h"
#include "scenario/script_host.h"
#include "support/error.h"
#include "support/text_codec.h"
#include "support/text_utils.h"

namespace quorvel {
namespace {

const std::string kNoMessageText = "Отсутствует текст сообщения.";
const std::string kNoHelpText = "Нет информации о файле скрипта: ";


// Thrown inside a send once the run has been asked to quit; SendPiece ends the send on it.
struct QuitDuringSend {};

// Timer intervals are 32-bit milliseconds; a limit too large for them is as good as none.
int RunTimeLimitMilliseconds(int32_t seconds) {
  constexpr int32_t kMaxSeconds = 2147483647 / 1000;
  return seconds > kMaxSeconds ? kMaxSeconds * 1000 : seconds * 1000;
}

std::string WithoutTrailingLineBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

ScenarioOperations::ScenarioOperations(Services services) : s_(std::move(services)) {}

void ScenarioOperations::Diagnose(const std::string& text) {
  if (s_.settings.debugMessages) s_.messageBoxes.Show(text);
  if (s_.settings.debugMode) s_.writeLog(text);
}

void ScenarioOperations::LoadScenario() { s_.scriptHost.LoadCodeFromFile(s_.state.scenarioFile); }

std::string ScenarioOperations::CallText(const std::string& name,
                                         const std::vector<ScriptValue>& args) {
  std::string text = ValueToText(s_.scriptHost.CallFunction(name, args));
  // A scenario function may have asked a person for a picture code, during which the run's
  // time may have run out.
  StopIfQuitRequested();
  return text;
}

std::vector<ScriptValue> ScenarioOperations::SendArguments(const std::string& phone,
                                                           const std::string& message) const {
  return {phone, message, !s_.settings.noTransliteration, s_.stored.login, s_.stored.password};
}

void ScenarioOperations::ArmRunTimeLimit() {
  // The run time limit counts from the first send; later sends leave the countdown running.
  if (s_.stored.runTimeLimitSeconds <= 0) return;
  s_.runTimeLimitTimer.SetInterval(RunTimeLimitMilliseconds(s_.stored.runTimeLimitSeconds));
  s_.runTimeLimitTimer.SetEnabled(true);
}

void ScenarioOperations::StopIfQuitRequested() const {
  if (s_.pump.QuitRequested()) throw QuitDuringSend{};
}

SendOutcome ScenarioOperations::SendPiece(const std::string& phoneAsTyped, const std::string& piece,
                                          bool quiet) {
  SendOutcome outcome;
  // A run whose time has run out (in a box shown before this send) sends nothing more.
  if (s_.pump.QuitRequested()) {
    outcome.cutShort = true;
    return outcome;
  }
  ArmRunTimeLimit();
  if (s_.settings.debugMessages) s_.messageBoxes.Show("Call JavaScript");
  if (piece.empty() || phoneAsTyped.empty()) {
    outcome.errorText = kNoMessageText;
    return outcome;
  }
  std::string phone = phoneAsTyped;
  if (phone[0] == '+') phone.erase(0, 1);

  try {
    LoadScenario();
    PageRequest request = AskRequest(phone, piece);
    std::string type = AsciiUpper(CallText("TypeRequest", {}));
    if (type == "GET") {
      LoadAndJudge(std::move(request), outcome);
    } else if (type == "FORM") {
      SendForm(request, phone, piece, outcome);
    } else {
      SendPost(std::move(request), phone, piece, outcome);
    }
    outcome.pauseCount = ReadInteger(CallText("Timeout", {outcome.result}), 0);
    Diagnose("TimeOut: " + std::to_string(*outcome.pauseCount));
  } catch (const QuitDuringSend&) {
    outcome.cutShort = true;
    return outcome;
  } catch (const std::exception& e) {
    if (!quiet) {
      s_.messageBoxes.Show(TaggedText(LocationTag::ScenarioFailure, e.what()) + "\r\n" + outcome.errorText,
                           MessageIcon::Error);
    }
  }
  WriteResultEntry(phone, piece, outcome);
  return outcome;
}

PageRequest ScenarioOperations::AskRequest(const std::string& phone, const std::string& piece) {
  PageRequest request;
  request.address = CallText("Request", SendArguments(phone, piece));
  Diagnose("Request: " + request.address);
  request.referer = CallText("Referer", {});
  Diagnose("Referer: " + request.referer);
  // Line breaks at the end of the answer are dropped, and one CR LF ends a header text that is
  // left.
  request.headers = WithoutTrailingLineBreaks(CallText("Header", {}));
  Diagnose("Header:" + request.headers);
  if (!request.headers.empty()) request.headers += "\r\n";
  return request;
}

void ScenarioOperations::Load(const RequestPlan& plan) {
  ErrorOr<void> loaded = s_.browser.Load(plan);
  if (!loaded && !s_.settings.quiet) {
    s_.messageBoxes.Show(TaggedText(LocationTag::NavigationFailure, loaded.Reason()), MessageIcon::Error);
  }
  StopIfQuitRequested();
}

void ScenarioOperations::LoadAndJudge(PageRequest request, SendOutcome& outcome) {
  // An empty address loads the one the browser shows again.
  if (request.address.empty()) request.address = s_.browser.CurrentAddress();
  Load(PlanRequest(request));
  TakeVerdict(outcome);
}

void ScenarioOperations::SendForm(const PageRequest& request, const std::string& phone,
                                  const std::string& piece, SendOutcome& outcome) {
  if (!request.address.empty()) Load(PlanRequest(request));
  std::string formItems = CallText("FormItems", SendArguments(phone, piece));
  Diagnose("FormItems: " + formItems);
  progress_->Step(ProgressStep::SendingForm);
  FormPlan plan = PlanFormFill(formItems);
  // A plan that sends nothing whatever the page holds leaves the page alone and says why.
  if (!plan.refusal.empty()) {
    outcome.errorText = PlanRefusalReason(plan);
    return;
  }
  FormFillOutcome filled = s_.browser.SubmitForm(plan);
  if (filled.failure) {
    // The failure's box reports the errors recorded before it too, and the notes go with them.
    if (!filled.errorText.empty()) {
      for (const std::string& note : filled.notes) Diagnose(note);
      outcome.errorText = filled.errorText;
    }
    throw Error(*filled.failure);
  }
  for (const std::string& note : filled.notes) Diagnose(note);
  // A form that was not sent has its reason here, for the failure report and the result entry.
  outcome.errorText = filled.errorText;
  // A frame that could not be searched for the sending link is shown whatever the mode.
  if (!filled.linkSearchFailure.empty()) {
    s_.messageBoxes.Show(filled.linkSearchFailure, MessageIcon::Error);
  }
  StopIfQuitRequested();
  if (!filled.sent) return;
  s_.browser.WaitAfterSentForm();
  StopIfQuitRequested();
  TakeVerdict(outcome);
}

void ScenarioOperations::SendPost(PageRequest request, const std::string& phone,
                                  const std::string& piece, SendOutcome& outcome) {
  std::string message = Trim(ReplaceAll(piece, "\\n", "\r\n"));
  request.postData = CallText("Data", SendArguments(phone, message));
  Diagnose("PostQuery:" + request.postData);
  // A body that cannot be sent in its charset is not sent at all, and the page the browser
  // still shows is not judged: the send fails with the reason.
  RequestPlan plan = PlanRequest(request);
  if (!plan.bodyError.empty()) {
    outcome.errorText = TaggedText(LocationTag::RequestBodyFailure, plan.bodyError);
    return;
  }
  // An empty address loads the one the browser shows again.
  if (request.address.empty()) PlanAddress(plan, s_.browser.CurrentAddress());
  Load(plan);
  TakeVerdict(outcome);
}

void ScenarioOperations::TakeVerdict(SendOutcome& outcome) {
  Verdict verdict = JudgePage();
  outcome.judged = verdict.judged;
  outcome.verdict = verdict.judged ? verdict.text : std::string();
  if (verdict.errorText) outcome.errorText = *verdict.errorText;
  outcome.result = verdict.text == "OK" ? 200 : 0;
}

ScenarioOperations::Verdict ScenarioOperations::JudgePage() {
  Verdict verdict;
  verdict.text = "OK";
  lastVerdict_ = verdict.text;
  ErrorOr<std::optional<std::string>> page = s_.browser.PageText();
  if (!page && !s_.settings.quiet) {
    s_.messageBoxes.Show(TaggedText(LocationTag::PageTextFailure, page.Reason()), MessageIcon::Error);
  }
  StopIfQuitRequested();
  // A page that cannot be read is not judged; the send goes on as if it had been accepted.
  if (!page || !page.Value()) return verdict;
  verdict.judged = true;
  // A scenario without ResultHTML accepts every page, and so does an answer of nothing (empty,
  // undefined or null). A ResultHTML that fails (it throws, runs past the time limit, the engine
  // runs out of memory) has judged nothing: the send must not count as sent, since callers act
  // on that, so the failure becomes the verdict and the error text.
  auto failed = [&verdict](const std::exception& failure) {
    verdict.text = TaggedText(LocationTag::ScenarioFailure, failure.what());
    verdict.errorText = verdict.text;
  };
  try {
    LoadScenario();
    ScriptValue answer = s_.scriptHost.CallFunction("ResultHTML", {*page.Value()});
    verdict.text = std::holds_alternative<ScriptNull>(answer) ? std::string() : ValueToText(answer);
    if (verdict.text != "OK") verdict.errorText = verdict.text;
  } catch (const ScriptError& failure) {
    if (failure.failure().kind != ScriptFailureKind::kNoFunction) failed(failure);
  } catch (const std::exception& failure) {
    failed(failure);
  }
  if (verdict.text.empty()) verdict.text = "OK";
  lastVerdict_ = verdict.text;
  try {
    s_.scriptHost.ClearCode();
  } catch (const std::exception&) {
  }
  StopIfQuitRequested();
  return verdict;
}

void ScenarioOperations::WriteResultEntry(const std::string& phone, const std::string& piece,
                                          const SendOutcome& outcome) {
  if (!s_.settings.resultLogging || s_.stored.logFile.empty()) return;
  s_.writeLog(s_.state.scenarioName + "\t" + phone + "\t" + lastVerdict_ + "\t" +
              outcome.errorText + "\t" + piece);
}

int32_t ScenarioOperations::MaxPieceLength() {
  int32_t result = 160;
  try {
    LoadScenario();
    result = ReadInteger(
        ValueToText(s_.scriptHost.CallFunction("MaxLength", {!s_.settings.noTransliteration})),
        160);
  } catch (const std::exception&) {
  }
  return result;
}

void ScenarioOperations::ShowHelp() {
  try {
    LoadScenario();
    s_.messageBoxes.Show(ValueToText(s_.scriptHost.CallFunction("Help", {})),
                         MessageIcon::Information);
  } catch (const std::exception&) {
    if (!s_.settings.quiet) {
      s_.messageBoxes.Show(TaggedText(LocationTag::HelpText, kNoHelpText + s_.state.scenarioFile),
                           MessageIcon::Error);
    }
  }
}

}  // namespace quorvel
