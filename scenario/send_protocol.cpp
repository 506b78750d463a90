#include "scenario/send_protocol.h"

#include "scenario/script_host.h"
#include "support/error.h"
#include "support/text_codec.h"
#include "support/text_utils.h"

namespace quorvel {
namespace {

// Source literals are UTF-8; the program's texts are Windows-1251.
const std::string kNoMessageText = Cp1251("Отсутствует текст сообщения.");
const std::string kNoHelpText = Cp1251("Нет информации о файле скрипта: ");

// Timer intervals are 32-bit milliseconds; a limit too large for them is as good as none.
int TerminateIntervalMilliseconds(int32_t seconds) {
  constexpr int32_t kMaxSeconds = 2147483647 / 1000;
  return seconds > kMaxSeconds ? kMaxSeconds * 1000 : seconds * 1000;
}

}  // namespace

ScenarioOperations::ScenarioOperations(Services services) : s_(std::move(services)) {}

void ScenarioOperations::Diagnose(const std::string& text) {
  if (s_.settings.debugMessages) s_.messageBoxes.Show(text);
  if (s_.settings.debugMode) s_.writeLog(text);
}

void ScenarioOperations::LoadScenario() {
  s_.scriptControl.LoadCodeFromFile(s_.state.scenarioFile);
}

std::string ScenarioOperations::CallText(const std::string& name,
                                         const std::vector<ScriptValue>& args) {
  return ValueToText(s_.scriptControl.CallFunction(name, args));
}

std::vector<ScriptValue> ScenarioOperations::SendArguments(const std::string& phone,
                                                           const std::string& message) const {
  return {phone, message, !s_.settings.noTransliteration, s_.stored.login, s_.stored.password};
}

int32_t ScenarioOperations::SendPiece(const std::string& phoneAsTyped,
                                           const std::string& piece, bool quiet) {
  // The run time limit counts from the first send; later sends leave the countdown running.
  if (s_.stored.runTimeLimitSeconds > 0) {
    s_.terminateTimer.SetInterval(TerminateIntervalMilliseconds(s_.stored.runTimeLimitSeconds));
    s_.terminateTimer.SetEnabled(true);
  }

  int32_t result = -1;
  if (s_.settings.debugMessages) s_.messageBoxes.Show("Call JavaScript");
  s_.state.errorText = kNoMessageText;
  if (piece.empty() || phoneAsTyped.empty()) return result;

  std::string phone = phoneAsTyped;
  if (phone[0] == '+') phone.erase(0, 1);
  s_.state.errorText.clear();

  try {
    LoadScenario();
    std::string address = CallText("Request", SendArguments(phone, piece));
    Diagnose("Request: " + address);

    std::string referer = CallText("Referer", {});
    Diagnose("Referer: " + referer);

    std::string headers = CallText("Header", {});
    while (!headers.empty() && (headers.back() == '\r' || headers.back() == '\n')) {
      headers.pop_back();
    }
    Diagnose("Header:" + headers);
    if (!headers.empty()) headers += "\r\n";

    std::string type = AsciiUpper(CallText("TypeRequest", {}));
    if (type == "GET") {
      if (address.empty()) address = s_.browser.locationAddress();
      s_.browser.navigate(address, std::string(), referer, headers);
      JudgePage();
      result = verdict_ == "OK" ? 200 : 0;
    } else if (type == "FORM") {
      if (!address.empty()) s_.browser.navigate(address, std::string(), referer, headers);
      std::string formItems = CallText("FormItems", SendArguments(phone, piece));
      Diagnose("FormItems: " + formItems);
      progress_->Step(ProgressStep::SendingForm);
      std::string formLine = s_.browser.loadFormItems(formItems);
      if (!formLine.empty() && s_.browser.submitForm(formLine)) {
        progress_->Step(ProgressStep::WaitingForAnswer);
        // A submission's page may still be loading through scripts and redirects.
        for (int i = 0; i < s_.timing.settleSleeps; ++i) {
          s_.pump.Sleep(s_.timing.settleSleepMilliseconds);
          s_.pump.ProcessMessages();
        }
        JudgePage();
        result = verdict_ == "OK" ? 200 : 0;
      }
    } else {
      std::string message = Trim(ReplaceAll(piece, "\\n", "\r\n"));
      std::string postData = CallText("Data", SendArguments(phone, message));
      Diagnose("PostQuery:" + postData);
      if (address.empty()) address = s_.browser.locationAddress();
      s_.browser.navigate(address, postData, referer, headers);
      JudgePage();
      result = verdict_ == "OK" ? 200 : 0;
      if (result == 200) s_.state.errorText.clear();
    }

    std::string pause = CallText("Timeout", {result});
    s_.state.pauseCount = ReadInteger(pause, 0);
    Diagnose("TimeOut: " + std::to_string(s_.state.pauseCount));
  } catch (const std::exception& e) {
    if (!quiet) {
      s_.messageBoxes.Show(TaggedText(307, e.what()) + "\r\n" + s_.state.errorText,
                           MessageIcon::Error);
    }
  }

  if (s_.settings.resultLogging && !s_.stored.logFile.empty()) {
    s_.writeLog(s_.state.scenarioName + "\t" + phone + "\t" + verdict_ + "\t" + s_.state.errorText +
                "\t" + piece);
  }
  return result;
}

void ScenarioOperations::JudgePage() {
  verdict_ = "OK";
  if (!s_.browser.htmlToString()) return;
  // A scenario without ResultHTML accepts every page, and so does an answer of nothing (empty,
  // undefined or null). A ResultHTML that fails (it throws, runs past the time limit, the engine
  // runs out of memory) has judged nothing: the send must not count as sent, since callers act
  // on that, so the failure becomes the verdict and the error text.
  auto failed = [this](const std::exception& failure) {
    verdict_ = TaggedText(307, failure.what());
    s_.state.errorText = verdict_;
  };
  try {
    LoadScenario();
    ScriptValue answer = s_.scriptControl.CallFunction("ResultHTML", {s_.browser.pageText()});
    verdict_ = std::holds_alternative<ScriptNull>(answer) ? std::string() : ValueToText(answer);
    if (verdict_ != "OK") s_.state.errorText = verdict_;
  } catch (const ScriptError& failure) {
    if (failure.failure().kind != ScriptFailureKind::kNoFunction) failed(failure);
  } catch (const std::exception& failure) {
    failed(failure);
  }
  if (verdict_.empty()) verdict_ = "OK";
  try {
    s_.scriptControl.ClearCode();
  } catch (const std::exception&) {
  }
}

int32_t ScenarioOperations::MaxPieceLength() {
  int32_t result = 160;
  try {
    s_.state.errorText.clear();
    LoadScenario();
    result = ReadInteger(CallText("MaxLength", {!s_.settings.noTransliteration}), 160);
  } catch (const std::exception&) {
  }
  return result;
}

void ScenarioOperations::ShowHelp() {
  try {
    s_.state.errorText.clear();
    LoadScenario();
    s_.messageBoxes.Show(CallText("Help", {}), MessageIcon::Information);
  } catch (const std::exception&) {
    s_.state.errorText = kNoHelpText + s_.state.scenarioFile;
    if (!s_.settings.quiet) {
      s_.messageBoxes.Show(TaggedText(223, s_.state.errorText), MessageIcon::Error);
    }
  }
}

}  // namespace quorvel
