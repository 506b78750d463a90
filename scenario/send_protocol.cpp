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

// The reason of a scenario that accepts every page for an HTTP error: the status and its text.
std::string HttpErrorReason(const RequestAnswer& answer) {
  std::string reason = "HTTP " + std::to_string(*answer.httpStatus);
  if (!answer.statusText.empty()) reason += " " + answer.statusText;
  return reason;
}

}  // namespace

const char* PieceOutcomeWord(PieceOutcome outcome) {
  switch (outcome) {
    case PieceOutcome::kSent:
      return "sent";
    case PieceOutcome::kRefused:
      return "refused";
    case PieceOutcome::kPassing:
      return "passing";
    case PieceOutcome::kLasting:
      return "lasting";
    case PieceOutcome::kUnknown:
      break;
  }
  return "unknown";
}

ScenarioOperations::ScenarioOperations(Services services) : s_(services) {}

void ScenarioOperations::TellWatch(PieceRequest state) const {
  if (watch_) watch_(state);
}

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
  Send send{context, phoneAsTyped, piece, notices, {}, false, false, std::nullopt};
  if (send.phone[0] == '+') send.phone.erase(0, 1);

  try {
    if (CallScenario(send) == SendEnd::kRunQuit) {
      send.outcome.end = SendEnd::kRunQuit;
      // A run that ends after its request left cannot tell what became of it.
      send.outcome.outcome = send.requestLeft ? PieceOutcome::kUnknown : PieceOutcome::kPassing;
      return send.outcome;
    }
  } catch (const std::exception& e) {
    // Whatever failed (the scenario or an operation it led to) ends the scenario's calls; the
    // result reached so far stands, and the result entry is still written.
    const std::string failure = TaggedText(LocationTag::ScenarioFailure, e.what());
    notices.Tell(Failure(failure + "\r\n" + send.outcome.errorText));
    // A piece that was not sent always says why, also when nothing had said so yet.
    if (send.outcome.result != 200 && send.outcome.errorText.empty()) {
      send.outcome.errorText = failure;
    }
  }
  if (send.outcome.result != 200 && send.outcome.errorText.empty()) {
    send.outcome.errorText = "No answer to the request was judged.";
  }
  send.outcome.outcome = FinalOutcome(send);
  send.outcome.resultEntry = ResultEntry(send);
  return send.outcome;
}

PieceOutcome ScenarioOperations::FinalOutcome(const Send& send) {
  if (send.outcome.result == 200) return PieceOutcome::kSent;
  if (send.outcome.result == 0) return send.failureKind.value_or(PieceOutcome::kRefused);
  if (send.failureKind) return *send.failureKind;
  // A failure of the scenario before its request left comes again on every try; after it left,
  // nobody knows whether the site took the message.
  return send.requestLeft ? PieceOutcome::kUnknown : PieceOutcome::kLasting;
}

void ScenarioOperations::NotJudged(Send& send, std::string reason, PieceOutcome kind) {
  send.outcome.result = -1;
  send.outcome.judged = false;
  send.outcome.verdict.clear();
  send.outcome.errorText = std::move(reason);
  send.failureKind = kind;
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
  TellWatch(PieceRequest::kMayLeave);
  s_.browser.BeginRequest();
  send.requestLeft = true;
  ErrorOr<void> loaded = s_.browser.Load(plan);
  if (!loaded) {
    const std::string failure = TaggedText(LocationTag::NavigationFailure, loaded.Reason());
    send.notices.Tell(Failure(failure));
    // Whatever the browser still shows is not the answer to this request.
    const RequestAnswer answer = s_.browser.AnswerToRequest();
    const bool nothingRequested = answer.kind == RequestAnswer::Kind::kNoRequest;
    send.requestLeft = !nothingRequested;
    if (nothingRequested) TellWatch(PieceRequest::kNotLeft);
    NotJudged(send, failure, nothingRequested ? PieceOutcome::kPassing : PieceOutcome::kUnknown);
    send.outcome.httpStatus = answer.httpStatus;
    send.loadFailed = true;
  }
  return QuitRequested() ? SendEnd::kRunQuit : SendEnd::kCompleted;
}

SendEnd ScenarioOperations::LoadAndJudge(Send& send, PageRequest request) {
  // An empty address loads the one the browser shows again.
  if (request.address.empty()) request.address = s_.browser.CurrentAddress();
  if (Load(send, PlanRequest(request)) == SendEnd::kRunQuit) return SendEnd::kRunQuit;
  if (send.loadFailed) return SendEnd::kCompleted;
  return JudgeAnswer(send, InPlaceAnswer::kRefused);
}

SendEnd ScenarioOperations::SendForm(Send& send, const PageRequest& request) {
  if (!request.address.empty()) {
    if (Load(send, PlanRequest(request)) == SendEnd::kRunQuit) return SendEnd::kRunQuit;
    // The form's page is loaded, not yet the answer: the request of this send is the form's.
    send.requestLeft = false;
    TellWatch(PieceRequest::kNotLeft);
    if (send.loadFailed) return SendEnd::kCompleted;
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
  TellWatch(PieceRequest::kMayLeave);
  s_.browser.BeginRequest();
  FormFillOutcome filled = s_.browser.SubmitForm(plan);
  send.requestLeft = filled.sent;
  if (!filled.sent) TellWatch(PieceRequest::kNotLeft);
  if (filled.failure) {
    if (!filled.sent) send.failureKind = PieceOutcome::kPassing;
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
  return JudgeAnswer(send, InPlaceAnswer::kJudged);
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
    send.failureKind = PieceOutcome::kLasting;
    return SendEnd::kCompleted;
  }
  // An empty address loads the one the browser shows again.
  if (request.address.empty()) PlanAddress(plan, s_.browser.CurrentAddress());
  if (Load(send, plan) == SendEnd::kRunQuit) return SendEnd::kRunQuit;
  if (send.loadFailed) return SendEnd::kCompleted;
  return JudgeAnswer(send, InPlaceAnswer::kRefused);
}

SendEnd ScenarioOperations::JudgeAnswer(Send& send, InPlaceAnswer inPlace) {
  // Sent means a judged answer to this send's own request: a page that is not one is never
  // taken for it, since callers act on a sent message as delivered.
  RequestAnswer answer = s_.browser.AnswerToRequest();
  send.outcome.httpStatus = answer.httpStatus;
  switch (answer.kind) {
    case RequestAnswer::Kind::kNoAnswer:
      if (answer.loadError.empty()) {
        NotJudged(
            send,
            TaggedText(LocationTag::NoAnswer, "The request got no answer before the wait ended."),
            PieceOutcome::kUnknown);
      } else {
        NotJudged(
            send,
            TaggedText(LocationTag::NoAnswer, "The request got no answer: " + answer.loadError),
            PieceOutcome::kPassing);
      }
      return SendEnd::kCompleted;
    case RequestAnswer::Kind::kNoRequest:
      // A form whose scripts answer on the page itself requests no new page; its page is judged.
      if (inPlace == InPlaceAnswer::kJudged) break;
      NotJudged(send,
                TaggedText(LocationTag::StalePage,
                           "The page shown is not the answer to this request: it was left by an "
                           "earlier load."),
                PieceOutcome::kPassing);
      return SendEnd::kCompleted;
    case RequestAnswer::Kind::kNotShown:
      NotJudged(send,
                TaggedText(LocationTag::StalePage,
                           "The answer to this request did not become the "
                           "page; the page shown was left by an earlier load."),
                PieceOutcome::kUnknown);
      return SendEnd::kCompleted;
    case RequestAnswer::Kind::kAnswered:
    case RequestAnswer::Kind::kUnknown:
      break;
  }
  return TakeVerdict(send, answer);
}

SendEnd ScenarioOperations::TakeVerdict(Send& send, const RequestAnswer& answer) {
  std::optional<Verdict> verdict = JudgePage(send);
  if (!verdict) return SendEnd::kRunQuit;
  if (verdict->unreadable) {
    NotJudged(send, *verdict->unreadable, PieceOutcome::kUnknown);
    return SendEnd::kCompleted;
  }
  SendOutcome& outcome = send.outcome;
  outcome.judged = verdict->judged;
  outcome.verdict = verdict->judged ? verdict->text : std::string();
  if (verdict->errorText) outcome.errorText = *verdict->errorText;
  outcome.result = verdict->text == "OK" ? 200 : 0;
  // Nobody knows what the site made of a request whose answer the scenario failed to judge.
  if (verdict->scenarioFailed) send.failureKind = PieceOutcome::kUnknown;
  // A scenario that accepts every page still does not take an HTTP error for its acceptance.
  if (verdict->acceptsEveryPage && answer.kind == RequestAnswer::Kind::kAnswered &&
      answer.httpStatus && *answer.httpStatus >= 400) {
    outcome.result = 0;
    outcome.verdict = HttpErrorReason(answer);
    outcome.errorText = outcome.verdict;
    send.failureKind = *answer.httpStatus >= 500 ? PieceOutcome::kPassing : PieceOutcome::kRefused;
  }
  return SendEnd::kCompleted;
}

std::optional<ScenarioOperations::Verdict> ScenarioOperations::JudgePage(Send& send) {
  Verdict verdict;
  verdict.text = "OK";
  ErrorOr<std::optional<std::string>> page = s_.browser.PageText();
  if (!page) {
    verdict.unreadable = TaggedText(LocationTag::PageTextFailure, page.Reason());
    send.notices.Tell(Failure(*verdict.unreadable));
  }
  if (QuitRequested()) return std::nullopt;
  // A page that cannot be read (a crashed or closed page) is not judged, and the send fails;
  // a browser without pages (a check given no saved page) has nothing to judge and accepts.
  if (!page || !page.Value()) return verdict;
  verdict.judged = true;
  // A scenario without ResultHTML accepts every page, and so does an answer of nothing (empty,
  // undefined or null). A ResultHTML that fails (it throws, runs past the time limit, the engine
  // runs out of memory) has judged nothing: the send must not count as sent, since callers act
  // on that, so the failure becomes the verdict and the error text.
  auto failed = [&verdict](const std::exception& failure) {
    verdict.text = TaggedText(LocationTag::ScenarioFailure, failure.what());
    verdict.errorText = verdict.text;
    verdict.scenarioFailed = true;
  };
  try {
    LoadScenario(send.context);
    ScriptValue answer = s_.scriptHost.CallFunction("ResultHTML", {*page.Value()});
    verdict.text = std::holds_alternative<ScriptNull>(answer) ? std::string() : ValueToText(answer);
    if (verdict.text != "OK") verdict.errorText = verdict.text;
  } catch (const ScriptError& failure) {
    if (failure.failure().kind != ScriptFailureKind::kNoFunction) {
      failed(failure);
    } else {
      verdict.acceptsEveryPage = true;
    }
  } catch (const std::exception& failure) {
    failed(failure);
  }
  if (verdict.text.empty()) verdict.text = "OK";
  try {
    s_.scriptHost.ClearCode();
  } catch (const std::exception&) {
    // Emptying the code only tells the engine that nothing was added; the engine keeps what it
    // holds either way, so a failure here changes nothing the send or the next load relies on.
  }
  if (QuitRequested()) return std::nullopt;
  return verdict;
}

std::string ScenarioOperations::ResultEntry(const Send& send) {
  // A send that judged no page has no verdict; none of an earlier piece or scenario stands in.
  return send.context.scenarioName + "\t" + send.phone + "\t" + send.outcome.verdict + "\t" +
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
