#include "app/scenario_calls.h"

namespace quorvel {
namespace {

// Timer intervals are 32-bit milliseconds; a limit too large for them is as good as none.
int RunTimeLimitMilliseconds(int32_t seconds) {
  constexpr int32_t kMaxSeconds = 2147483647 / 1000;
  return seconds > kMaxSeconds ? kMaxSeconds * 1000 : seconds * 1000;
}

}  // namespace

ScenarioContext ScenarioCalls::Context() const {
  return {s_.state.scenarioName, s_.state.scenarioFile,
          s_.settings.noTransliteration ? Transliteration::kOff : Transliteration::kOn,
          s_.stored.login, s_.stored.password};
}

void ScenarioCalls::ArmRunTimeLimit() {
  // The run time limit counts from the first send; setting the same interval again and enabling
  // an enabled timer change nothing, so later sends leave the countdown running.
  if (s_.stored.runTimeLimitSeconds <= 0) return;
  s_.runTimeLimitTimer.SetInterval(RunTimeLimitMilliseconds(s_.stored.runTimeLimitSeconds));
  s_.runTimeLimitTimer.SetEnabled(true);
}

SendOutcome ScenarioCalls::SendPiece(const std::string& phone, const std::string& piece) {
  // A run whose time has run out (in a box shown before this send) sends nothing more.
  if (s_.pump.QuitRequested()) {
    SendOutcome outcome;
    outcome.end = SendEnd::kRunQuit;
    return outcome;
  }
  ArmRunTimeLimit();
  // The start of every send is a diagnostic of the boxes only; the log never has it.
  if (s_.settings.debugMessages) s_.notices.Show("Call JavaScript", MessageIcon::None);
  SendOutcome outcome = s_.scenario.SendPiece(Context(), phone, piece, s_.notices);
  if (outcome.resultEntry && s_.settings.resultLogging && !s_.stored.logFile.empty()) {
    s_.notices.WriteLog(*outcome.resultEntry);
  }
  return outcome;
}

int32_t ScenarioCalls::MaxPieceLength() {
  return s_.scenario.MaxPieceLength(Context(), s_.notices);
}

void ScenarioCalls::ShowHelp() {
  ErrorOr<std::string> help = s_.scenario.HelpText(Context(), s_.notices);
  if (help) {
    s_.notices.Show(help.Value(), MessageIcon::Information);
  } else {
    s_.notices.ShowUnlessQuiet(help.Reason(), MessageIcon::Error);
  }
}

}  // namespace quorvel
