#include "scenario/send_protocol.h"

#include "browser/form_match.h"
#include "browser/request_plan.h"
#include "scenario/script_host.h"
#include "support/base/text_utils.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

const std::string kNoMessageText = "Отсутствует текст сообщения.";
const std::string kNoHelpText = "Нет информации о файле скрипта: ";
constexpr int32_t kDefaultPieceLength = 160;

std::string WithoutTrailingLineBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

SendNotice Failure(std::string text) {
  return {NoticeKind::kFailure, std::move(text), MessageIcon::Error};
}

}  // namespace

ScenarioOperations::ScenarioOperations(Services services) : s_(services) {}

void ScenarioOperations::Diagnose(Send& send, const std::string& text) {
  send.notices.Tell({NoticeKind::kDiagnostic, text, MessageIcon::None});
}

void ScenarioOperations::LoadScenario(const ScenarioContext& context) {
  s_.scriptHost.LoadCodeFromFile(context.scenarioFile);
}

std::optional<std::string> ScenarioOperations::CallText(const std::string& name,
                                                        const std::vector<ScriptValue>& args) {
  std::string text = ValueToText(s_.scriptHost.CallFunction(name, args));
  if (QuitRequested()) return std::nullopt;
  return text;
}

std::vector<ScriptValue> ScenarioOperations::SendArguments(const Send& send,
                                                           const std::string& message) {
  return {send.phone, message, send.context.transliteration == Transliteration::kOn,
          send.context.login, send.context.password};
}

SendOutcome ScenarioOperations::SendPiece(const ScenarioContext& context,
                                          const std::string& phoneAsTyped, const std::string& piece,
                                          NoticeSink& notices) {
  if (piece.empty() || phoneAsTyped.empty()) {
    SendOutcome outcome;
    outcome.errorText = kNoMessageText;
    return outcome;
  }
  Send send{context, phoneAsTyped, piece, notices, {}};
  if (send.phone[0] == '+') send.phone.erase(0, 1);

  try {
    if (CallScenario(send) == SendEnd::kRunQuit) {
      send.outcome.end = SendEnd::kRunQuit;
      return send.outcome;
    }
  } catch (const std::exception& e) {
    // Whatever failed (the scenario or an operation it led to) ends the scenario's calls; the
    // result reached so far stands, and the result entry is still written.
    notices.Tell(Failure(TaggedText(LocationTag::ScenarioFailure, e.what()) + "\r\n" +
                         send.outcome.errorText));
  }
  send.outcome.resultEntry = ResultEntry(send);
  return send.outcome;
}

SendEnd ScenarioOperations::CallScenario(Send& send) {
  LoadScenario(send.context);
  std::optional<PageRequest> request = AskRequest(send);
  if (!request) return SendEnd::kRunQuit;
  std::optional<std::string> type = CallText("TypeRequest", {});
  if (!type) return SendEnd::kRunQuit;
  const std::string kind = AsciiUpper(*type);
  SendEnd end = SendEnd::kCompleted;
  if (kind == "GET") {
    end = LoadAndJudge(send, std::move(*request));
  } else if (kind == "FORM") {
    end = SendForm(send, *request);
  } else {
    end = SendPost(send, std::move(*request));
  }
  if (end == SendEnd::kRunQuit) return end;
  std::optional<std::string> pause = CallText("Timeout", {send.outcome.result});
  if (!pause) return SendEnd::kRunQuit;
  send.outcome.pauseCount = ReadInteger(*pause, 0);
  Diagnose(send, "TimeOut: " + std::to_string(*send.outcome.pauseCount));
  return SendEnd::kCompleted;
}

std::optional<PageRequest> ScenarioOperations::AskRequest(Send& send) {
  PageRequest request;
  std::optional<std::string> address = CallText("Request", SendArguments(send, send.piece));
  if (!address) return std::nullopt;
  request.address = *address;
  Diagnose(send, "Request: " + request.address);
  std::optional<std::string> referer = CallText("Referer", {});
  if (!referer) return std::nullopt;
  request.referer = *referer;
  Diagnose(send, "Referer: " + request.referer);
  // Line breaks at the end of the answer are dropped, and one CR LF ends a header text that is
  // left.
  std::optional<std::string> headers = CallText("Header", {});
  if (!headers) return std::nullopt;
  request.headers = WithoutTrailingLineBreaks(*headers);
  Diagnose(send, "Header:" + request.headers);
  if (!request.headers.empty()) request.headers += "\r\n";
  return request;
}

SendEnd ScenarioOperations::Load(Send& send, const RequestPlan& plan) {
  ErrorOr<void> loaded = s_.browser.Load(plan);
  if (!loaded) {
    send.notices.Tell(Failure(TaggedText(LocationTag::NavigationFailure, loaded.Reason())));
  }
  return QuitRequested() ? SendEnd::kRunQuit : SendEnd::kCompleted;
}

SendEnd ScenarioOperations::LoadAndJudge(Send& send, PageRequest request) {
  // An empty address loads the one the browser shows again.
  if (request.address.empty()) request.address = s_.browser.CurrentAddress();
  if (Load(send, PlanRequest(request)) == SendEnd::kRunQuit) return SendEnd::kRunQuit;
  return TakeVerdict(send);
}

SendEnd ScenarioOperations::SendForm(Send& send, const PageRequest& request) {
  if (!request.address.empty() && Load(send, PlanRequest(request)) == SendEnd::kRunQuit) {
    return SendEnd::kRunQuit;
  }
  std::optional<std::string> formItems = CallText("FormItems", SendArguments(send, send.piece));
  if (!formItems) return SendEnd::kRunQuit;
  Diagnose(send, "FormItems: " + *formItems);
  progress_->Step(ProgressStep::SendingForm);
  FormPlan plan = PlanFormFill(*formItems);
  // A plan that sends nothing whatever the page holds leaves the page alone and says why.
  if (!plan.refusal.empty()) {
    send.outcome.errorText = PlanRefusalReason(plan);
    return SendEnd::kCompleted;
  }
  FormFillOutcome filled = s_.browser.SubmitForm(plan);
  if (filled.failure) {
    // The failure's box reports the errors recorded before it too, and the notes go with them.
    if (!filled.errorText.empty()) {
      for (const std::string& note : filled.notes) Diagnose(send, note);
      send.outcome.errorText = filled.errorText;
    }
    throw Error(*filled.failure);
  }
  for (const std::string& note : filled.notes) Diagnose(send, note);
  // A form that was not sent has its reason here, for the failure report and the result entry.
  send.outcome.errorText = filled.errorText;
  // A frame that could not be searched for the sending link is shown whatever the mode.
  if (!filled.linkSearchFailure.empty()) {
    send.notices.Tell({NoticeKind::kAlways, filled.linkSearchFailure, MessageIcon::Error});
  }
  if (QuitRequested()) return SendEnd::kRunQuit;
  if (!filled.sent) return SendEnd::kCompleted;
  s_.browser.WaitAfterSentForm();
  if (QuitRequested()) return SendEnd::kRunQuit;
  return TakeVerdict(send);
}

SendEnd ScenarioOperations::SendPost(Send& send, PageRequest request) {
  std::string message = Trim(ReplaceAll(send.piece, "\\n", "\r\n"));
  std::optional<std::string> postData = CallText("Data", SendArguments(send, message));
  if (!postData) return SendEnd::kRunQuit;
  request.postData = *postData;
  Diagnose(send, "PostQuery:" + request.postData);
  // A body that cannot be sent in its charset is not sent at all, and the page the browser
  // still shows is not judged: the send fails with the reason.
  RequestPlan plan = PlanRequest(request);
  if (!plan.bodyError.empty()) {
    send.outcome.errorText = TaggedText(LocationTag::RequestBodyFailure, plan.bodyError);
    return SendEnd::kCompleted;
  }
  // An empty address loads the one the browser shows again.
  if (request.address.empty()) PlanAddress(plan, s_.browser.CurrentAddress());
  if (Load(send, plan) == SendEnd::kRunQuit) return SendEnd::kRunQuit;
  return TakeVerdict(send);
}

SendEnd ScenarioOperations::TakeVerdict(Send& send) {
  std::optional<Verdict> verdict = JudgePage(send);
  if (!verdict) return SendEnd::kRunQuit;
  SendOutcome& outcome = send.outcome;
  outcome.judged = verdict->judged;
  outcome.verdict = verdict->judged ? verdict->text : std::string();
  if (verdict->errorText) outcome.errorText = *verdict->errorText;
  outcome.result = verdict->text == "OK" ? 200 : 0;
  return SendEnd::kCompleted;
}

std::optional<ScenarioOperations::Verdict> ScenarioOperations::JudgePage(Send& send) {
  Verdict verdict;
  verdict.text = "OK";
  lastVerdict_ = verdict.text;
  ErrorOr<std::optional<std::string>> page = s_.browser.PageText();
  if (!page) send.notices.Tell(Failure(TaggedText(LocationTag::PageTextFailure, page.Reason())));
  if (QuitRequested()) return std::nullopt;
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
    LoadScenario(send.context);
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
    // Emptying the code only tells the engine that nothing was added; the engine keeps what it
    // holds either way, so a failure here changes nothing the send or the next load relies on.
  }
  if (QuitRequested()) return std::nullopt;
  return verdict;
}

std::string ScenarioOperations::ResultEntry(const Send& send) const {
  return send.context.scenarioName + "\t" + send.phone + "\t" + lastVerdict_ + "\t" +
         send.outcome.errorText + "\t" + send.piece;
}

int32_t ScenarioOperations::MaxPieceLength(const ScenarioContext& context, NoticeSink& notices) {
  auto note = [&notices](const std::exception& failure) {
    notices.Tell({NoticeKind::kDiagnostic,
                  std::string("MaxLength: ") + failure.what() + "; 160 is used.",
                  MessageIcon::None});
  };
  try {
    LoadScenario(context);
    return ReadInteger(ValueToText(s_.scriptHost.CallFunction(
                           "MaxLength", {context.transliteration == Transliteration::kOn})),
                       kDefaultPieceLength);
  } catch (const ScriptError& failure) {
    // MaxLength is optional: a scenario without it has the default length and nothing to hear.
    if (failure.failure().kind != ScriptFailureKind::kNoFunction) note(failure);
  } catch (const std::exception& failure) {
    note(failure);
  }
  return kDefaultPieceLength;
}

ErrorOr<std::string> ScenarioOperations::HelpText(const ScenarioContext& context) {
  class Unheard : public NoticeSink {
   public:
    void Tell(const SendNotice& /*notice*/) override {}
  } unheard;
  return HelpText(context, unheard);
}

ErrorOr<std::string> ScenarioOperations::HelpText(const ScenarioContext& context,
                                                  NoticeSink& notices) {
  try {
    LoadScenario(context);
    return ValueToText(s_.scriptHost.CallFunction("Help", {}));
  } catch (const std::exception& failure) {
    // Whatever the reason (no file, a syntax error, no Help), the report names the scenario
    // file that gave no help: that is what a person who asked for help can act on. The
    // engine's own reason, with the line of a syntax error, is for the scenario's author.
    notices.Tell(
        {NoticeKind::kDiagnostic, std::string("Help: ") + failure.what(), MessageIcon::None});
    return ErrorOr<std::string>::Failure(
        TaggedText(LocationTag::HelpText, kNoHelpText + context.scenarioFile));
  }
}

}  // namespace quorvel
