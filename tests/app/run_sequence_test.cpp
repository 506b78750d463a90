/*
 * Unit tests of RunSequence on a fake run root: the loop over each -J scenario name, the final
 * report that follows the result, the stop on an exception or on a scenario file found nowhere,
 * and the run-time-limit timer. RecordingRun gives the run a FakeScenarioSender whose send records
 * the scenario file the root resolved and then calls a test hook, so tests steer the result
 * without a browser. FilesIn builds a file system rooted at /cwd whose file check answers from a
 * fixed set.
 */
#include "app/run_sequence.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "support/text_codec.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_code_prompt.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/fakes/fake_message_pump.h"
#include "tests/fakes/fake_run_root.h"
#include "tests/fakes/fake_scenario_sender.h"
#include "tests/fakes/fake_settings_store.h"
#include "tests/fakes/fake_timer.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using testing::FakeBrowser;
using testing::FakeClock;
using testing::FakeCodePrompt;
using testing::FakeMessageBoxes;
using testing::FakeMessagePump;
using testing::FakeSettingsStore;
using testing::FakeTimer;

using Window = testing::FakeRunRoot;

RunFileSystem FilesIn(const std::set<std::string>& files) {
  return {[] { return "/cwd"; }, [files](const std::string& path) { return files.contains(path); },
          [](const std::string&) { return true; }};
}

// The run with sends that send nothing: records the file of each scenario it comes to and lets
// a test decide what a scenario does.
class RecordingRun {
 public:
  // Members are built in declaration order, so sender_ exists before run_ is given it; the send
  // callback is set only after both are built.
  RecordingRun(RunRoot& root, std::vector<std::string> parameters, RunFileSystem files)
      : root_(root), run_(root, std::move(parameters), std::move(files), sender_) {
    // Reads scenarioFile at the moment of the send, so it is the path resolved for the current
    // name; returning no RunEnd lets the loop go on to the next name.
    sender_.onSend = [this]() -> std::optional<RunEnd> {
      scenarioFiles.push_back(root_.State().scenarioFile);
      if (afterResolve) afterResolve();
      return std::nullopt;
    };
  }
  int32_t Run() { return run_.Run(); }

  // Kept in send order with duplicates, so -J a given twice yields two entries.
  std::vector<std::string> scenarioFiles;
  // Runs inside each send after the file is recorded; tests use it to set the result or to throw.
  std::function<void()> afterResolve;

 private:
  RunRoot& root_;
  testing::FakeScenarioSender sender_;
  RunSequence run_;
};

// No send sets a result, so Run returns 0 and one failure report with the no-scenario reason
// follows all three names.
TEST(RunSequenceTest, ScenarioLoopResolvesEachNameInOrder) {
  Window w;
  RecordingRun run(*w.root, {"q", "-J", "a", "-J", "b", "-J", "a", "790", "hi"},
                   FilesIn({"/cwd/a.jss", "/cwd/b.jss"}));
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(run.scenarioFiles,
            (std::vector<std::string>{"/cwd/a.jss", "/cwd/b.jss", "/cwd/a.jss"}));
  // State keeps the last name resolved, not the first.
  EXPECT_EQ(w.root->State().scenarioName, "a");
  // Each word after the phone is followed by a blank: "hi" becomes "hi ".
  EXPECT_EQ(w.root->Settings().message, "hi ");
  EXPECT_EQ(w.boxes->Texts(), (std::vector<std::string>{RunSequence::FailureReport(
                                  "Неверная команда или отсутствует указание на файл "
                                  "скрипта.")}));
}

// Setting 200 and clearing errorText inside the send yields status 200 and the success text; an
// empty reason gives the report's first line alone, with no CR LF.
TEST(RunSequenceTest, FinalReportFollowsTheResult) {
  Window w;
  RecordingRun run(*w.root, {"q", "-J", "a", "790", "hi"}, FilesIn({"/cwd/a.jss"}));
  run.afterResolve = [&] {
    w.root->State().result = 200;
    w.root->State().errorText.clear();
  };
  EXPECT_EQ(run.Run(), 200);
  EXPECT_EQ(w.boxes->Texts(), (std::vector<std::string>{"Сообщение успешно отправлено!"}));
  EXPECT_EQ(RunSequence::FailureReport(""), "Ошибка отправки сообщения!");
}

// The hook sets -1 and throws on the first send, so the second -J a is never reached, Run returns
// -1 and no box is shown.
TEST(RunSequenceTest, AnUnexpectedFailureEndsTheRunWithTheResultOfThatMoment) {
  Window w;
  testing::TempDir dir;
  RecordingRun run(*w.root, {"q", "-LF", dir.File("run.log"), "-J", "a", "-J", "a", "790", "hi"},
                   FilesIn({"/cwd/a.jss"}));
  run.afterResolve = [&] {
    w.root->State().result = -1;
    throw std::runtime_error("unexpected");
  };
  EXPECT_EQ(run.Run(), -1);
  EXPECT_EQ(run.scenarioFiles.size(), 1u);
  EXPECT_TRUE(w.boxes->shown.empty());
  // The failure is not dropped: the log keeps it.
  EXPECT_NE(testing::ReadFileBytes(dir.File("run.log")).find("QUORVEL(73) unexpected"),
            std::string::npos);
}

// zz is not in the set, so its name ends the run with the missing-file message; the later a is
// never sent and the status stays 0.
TEST(RunSequenceTest, AScenarioFoundNowhereEndsTheRunBeforeTheNextName) {
  Window w;
  RecordingRun run(*w.root, {"q", "-J", "a", "-J", "zz", "-J", "a", "790", "hi"},
                   FilesIn({"/cwd/a.jss"}));
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(run.scenarioFiles.size(), 1u);
  EXPECT_EQ(w.boxes->Texts(), (std::vector<std::string>{"Отсутствует файл скрипта: /cwd/zz.jss"}));
}

// A fresh root's terminate timer is off with a 180000 ms interval; advancing one full interval
// fires it, which marks the limit, asks the pump to quit and turns the timer off.
TEST(RunRootTest, RunTimeLimitLogsTheShutdownAndAsksTheRunToQuit) {
  testing::TempDir dir;
  Window w;
  EXPECT_FALSE(w.terminate->Enabled());
  EXPECT_EQ(w.terminate->Interval(), 180000);
  w.root->Stored().logFile = dir.File("run.log");
  // The logged text names runTimeLimitSeconds (45), not the timer's interval; the entry is one
  // stamped Windows-1251 line ending in CR LF.
  w.root->Stored().runTimeLimitSeconds = 45;
  w.terminate->SetEnabled(true);
  w.terminate->Advance(180000);
  EXPECT_TRUE(w.root->TimeLimitReached());
  EXPECT_TRUE(w.pump->QuitRequested());
  EXPECT_FALSE(w.terminate->Enabled());
  EXPECT_EQ(testing::ReadFileBytes(dir.File("run.log")),
            "06.12.26 09:30:05\t" +
                Utf8ToCp1251Lossy("Автоматическое завершение программы после 45 сек.") + "\r\n");
  EXPECT_TRUE(w.boxes->shown.empty());
  // The caller is told too, on standard error and not in a box.
  EXPECT_EQ(w.notices,
            (std::vector<std::string>{"Автоматическое завершение программы после 45 сек."}));

  // Quiet mode keeps to the log.
  Window quiet;
  // With quiet set the same firing still marks the limit but adds nothing to notices.
  quiet.root->Settings().quiet = true;
  quiet.root->Stored().runTimeLimitSeconds = 45;
  quiet.terminate->SetEnabled(true);
  quiet.terminate->Advance(180000);
  EXPECT_TRUE(quiet.root->TimeLimitReached());
  EXPECT_TRUE(quiet.notices.empty());
}

}  // namespace
}  // namespace quorvel
