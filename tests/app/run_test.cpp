// Runs the built program in a temporary home with console message boxes and checks what it
// shows, its exit status, the settings file and the log.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>

#include "run/settings_file.h"
#include "run/stored_layouts.h"
#include "support/text_codec.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/program_home.h"
#include "tests/testing/xvfb.h"

namespace quorvel {
namespace {

using quorvel::testing::Xvfb;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ProgramHome;
using testing::ReadFileBytes;
using testing::RunProcess;
using testing::WriteFileBytes;

// What a non-quiet run prints when it names no scenario: the report's head and reason joined by CR
// LF, then a plain newline.
const std::string kNoScenario =
    "Ошибка отправки сообщения!\r\nНеверная команда или отсутствует указание на файл скрипта.\n";

// Each test gets its own ProgramHome, so settings and logs start absent; the helpers read back
// what runs leave there.
class RunTest : public ::testing::Test {
 protected:
  // The built binary becomes parameter 0; the run uses the home's environment, the given standard
  // input and a 60 second limit.
  ProcessResult Run(std::vector<std::string> arguments, const std::string& input = {}) {
    arguments.insert(arguments.begin(), QUORVEL_BINARY);
    ProcessOptions options = home.Options();
    options.input = input;
    options.timeoutSeconds = 60;
    return RunProcess(arguments, options);
  }

  // The runs' environment without a user-interface mode chosen, for the tests of that choice.
  ProcessOptions OptionsWithoutUiMode() const {
    // Later tests erase DISPLAY from unsetEnv, which shows that home.Options() keeps the child
    // away from any display unless a test allows one.
    ProcessOptions options = home.Options();
    // QUORVEL_UI is both removed from env and listed in unsetEnv, so the child gets no value and
    // picks its mode itself.
    options.env.erase("QUORVEL_UI");
    options.unsetEnv.push_back("QUORVEL_UI");
    options.timeoutSeconds = 60;
    return options;
  }

  std::string ConfigFolder() const { return home.File("home/.config"); }
  // Tests that damage this file must create both folders first, since a fresh home has neither.
  std::string SettingsPath() const { return ConfigFolder() + "/quorvel/settings.reg"; }

  // A parse failure fails the test with the parser's problem, but the values are still returned,
  // possibly empty.
  StoredValues Stored() {
    SettingsFileParse parse = ParseSettingsFile(ReadFileBytes(SettingsPath()));
    EXPECT_TRUE(parse.ok) << parse.problem;
    return parse.values;
  }

  // The entries of the log without their time stamps, converted to UTF-8.
  std::vector<std::string> LogEntries(const std::string& path) {
    std::vector<std::string> entries;
    std::string bytes = ReadFileBytes(path);
    // A stamp is 18 bytes: dd.dd.dd, a blank, dd:dd:dd and a tab, which substr(18) drops.
    std::regex stamp("^\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\t");
    size_t pos = 0;
    // A tail without CR LF fails the test and stops the reading, so a partial last line is never
    // returned.
    while (pos < bytes.size()) {
      size_t end = bytes.find("\r\n", pos);
      EXPECT_NE(end, std::string::npos) << "line without CR LF";
      if (end == std::string::npos) break;
      std::string line = bytes.substr(pos, end - pos);
      EXPECT_TRUE(std::regex_search(line, stamp)) << line;
      // The remaining text is Windows-1251 and is converted before the caller compares it with
      // UTF-8 literals.
      entries.push_back(Cp1251ToUtf8(line.substr(18)));
      // Skips both bytes of the CR LF.
      pos = end + 2;
    }
    return entries;
  }

  ProgramHome home;
  // The runs' working folder.
  std::string work = home.path();
};

// No parameters, one, or two where the second is empty all count as fewer than two: the usage text
// goes to standard error with status 0.
TEST_F(RunTest, FewerThanTwoParametersShowTheUsageText) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"-Q"},
        std::vector<std::string>{"-Q", ""}}) {
    ProcessResult result = Run(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err.rfind("Отправка SMS-сообщений из командной строки на сотовый телефон."
                               "\r\nВызов:\r\n   QUORVEL.EXE [-Q]",
                               0),
              0u)
        << result.err;
    EXPECT_NE(result.err.find("путь к файлу с сообщением.\n"), std::string::npos);
    // The usage text has exactly 29 newlines, so a line added or dropped fails here.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 29);
  }
  // access gives -1 for a missing file: showing the usage stores nothing.
  EXPECT_EQ(access(SettingsPath().c_str(), F_OK), -1);
}

// Each storing switch is stored even though the run then ends for lack of a phone.
TEST_F(RunTest, StoringSwitchesAloneStoreEverythingThenMissThePhone) {
  std::string log = home.File("q.log");
  ProcessResult result = Run({"-U", "user", "-P", "secret", "-W", "x", "-LF", log, "-UP", "pu",
                              "-PP", "pp", "-S", work + "//", "-J", "s"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "Отсутствует номера телефона \n");
  StoredValues values = Stored();
  EXPECT_EQ(ReadTextLayout(values.at("LOGIN").data), "user");
  // LOGIN is stored in a fixed 81-byte layout whatever its length.
  EXPECT_EQ(values.at("LOGIN").data.size(), 81u);
  EXPECT_EQ(values.at("Pass").kind, ValueKind::Binary);
  EXPECT_EQ(ReadScrambledLayout(values.at("Pass").data), "secret");
  // -W x is not a number and is stored as 180.
  EXPECT_EQ(ReadNumberLayout(values.at("WAIT").data), 180);
  EXPECT_EQ(ReadTextLayout(values.at("LOGFILE").data), log);
  EXPECT_EQ(ReadTextLayout(values.at("ProxyUser").data), "pu");
  EXPECT_EQ(ReadScrambledLayout(values.at("ProxyPass").data), "pp");
  // The two trailing slashes given with -S are not stored.
  EXPECT_EQ(ReadTextLayout(values.at("PATH").data), work);
  struct stat info {};
  ASSERT_EQ(stat(SettingsPath().c_str(), &info), 0);
  // Only the owner may read or write the settings file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Quiet mode first: the same reading, nothing shown.
  result = Run({"-Q", "-U", "other", "-W", "30"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadTextLayout(Stored().at("LOGIN").data), "other");
  EXPECT_EQ(ReadScrambledLayout(Stored().at("Pass").data), "secret");
}

TEST_F(RunTest, DebugModeWritesTheDiagnosticsInOrder) {
  std::string log = home.File("debug.log");
  // The log masks the password wherever it stands, so it must be no part of a path here.
  ASSERT_EQ(Run({"-Q", "-LF", log, "-S", work, "-U", "Логин", "-P", "se-cr3t", "-W", "60", "-UP",
                 "proxy user", "-PP", "pp"})
                .exitStatus,
            0);
  // An empty scenario file exists, so the name resolves and the send itself fails.
  WriteFileBytes(work + "/mts.jss", "");
  // /M MK makes every log entry start with MK and a tab; the empty parameter after -d leaves no
  // extra blank in the logged command line.
  ProcessResult result = Run({"-d", "", "/M", "MK", "-F", "127.0.0.1:9", "-J", "mts", "+7900",
                              "Привет,", "МИР!", "-platform", "x"});
  // The empty scenario has no Request: the send fails before a page is judged (-1).
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_THAT(result.err, HasSubstr("QUORVEL(307) "));
  EXPECT_THAT(result.err, HasSubstr("Request"));
  std::vector<std::string> entries = LogEntries(log);
  // The browser's version depends on the machine; only its place and form are fixed.
  ASSERT_GT(entries.size(), 9u);
  EXPECT_EQ(entries[9].rfind("MK\tIE Version: Chrome/", 0), 0u) << entries[9];
  // Entry 9 is removed once its prefix is checked, so the rest compare exactly.
  entries.erase(entries.begin() + 9);
  // Passwords keep their first two characters and then "... :)"; the message is transliterated,
  // and every word after the phone, -platform x included, gets a trailing blank.
  std::vector<std::string> expected = {
      "MK\tLOGFILE: " + log,
      // "Command Line: " and the blank before parameter 0 collapse to one blank in the log.
      std::string("MK\tCommand Line: ") + QUORVEL_BINARY +
          " -d /M MK -F 127.0.0.1:9 -J mts +7900 Привет, МИР! -platform x",
      "MK\tPhone: +7900",
      "MK\tScriptPath: " + work,
      "MK\tLogin: Логин",
      "MK\tPassword: se... :)",
      "MK\tWait Time: 60",
      "MK\tProxy User Name: proxy user",
      "MK\tProxy Password: pp... :)",
      "MK\tMessage: Privet, MIR! -platform x ",
      "MK\tFile Script: " + work + "/mts.jss",
  };
  EXPECT_EQ(entries, expected);
  // The log holds Windows-1251 bytes.
  EXPECT_NE(ReadFileBytes(log).find(Utf8ToCp1251Lossy("Логин")), std::string::npos);
}

TEST_F(RunTest, DebugMessagesShowTheDiagnosticsEvenWhenQuiet) {
  // -DM shows the diagnostics on standard error even with -Q, one newline-ended line each; fields
  // not given stay empty.
  ProcessResult result = Run({"-Q", "-DM", "-T", "-H", "-U", "u"});
  EXPECT_EQ(result.exitStatus, 0);
  // No phone with -H: the run goes on without a message and without a final report.
  EXPECT_THAT(result.err, MatchesRegex("LOGFILE: \nPhone: \nScriptPath: \nLogin: u\n"
                                       "IE Version: Chrome/[0-9.]+\nMessage: \n"));
}

TEST_F(RunTest, MessageFileLinesAndTransliteration) {
  std::string log = home.File("m.log");
  // The file's LF and CR LF line ends both become word breaks.
  WriteFileBytes(work + "/message text.txt", "Первая\nвторая\r\n");
  // The name after = is rebuilt from two parameters joined by a blank.
  ProcessResult result = Run({"-Q", "-D", "-LF", log, "79001234567", "=", "message", "text.txt"});
  EXPECT_EQ(result.exitStatus, 0);
  std::vector<std::string> entries = LogEntries(log);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2], "Read File: message text.txt");
  EXPECT_EQ(entries.back(), "Message: Pervaya vtoraya ");

  // With -T the message stays as typed.
  result = Run({"-Q", "-D", "-T", "79001234567", "Тест", "\\n"});
  EXPECT_EQ(LogEntries(log).back(), "Message: Тест \\n ");

  // "=" without a file name reads nothing.
  result = Run({"-Q", "-D", "79001234567", "="});
  EXPECT_EQ(LogEntries(log).back(), "Message: ");

  // A calling script pipes the message in.
  result = Run({"-Q", "-D", "79001234567", "=", "/dev/stdin"}, "Из трубы\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(LogEntries(log).back(), "Message: Iz truby ");
}

// Each missing file ends the run with status 0 and its message on standard error.
TEST_F(RunTest, MissingFilesEndTheRunWithTheirMessages) {
  ProcessResult result = Run({"790", "=", "no", "such.txt"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "Не существует файл: no such.txt\n");

  result = Run({"-J", "first", "790", "hi"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "Отсутствует файл скрипта: " + work + "/first.jss\n");

  std::string store = home.File("store");
  // The store must exist, or the run would report a missing folder instead of the scenario.
  mkdir(store.c_str(), 0700);
  result = Run({"-S", store, "-J", "first", "790", "hi"});
  EXPECT_EQ(result.err, "Отсутствует файл скрипта: " + store + "/first.jss\n");

  // -Q hides the missing-scenario message.
  result = Run({"-Q", "-J", "first", "790", "hi"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");

  result = Run({"-S", home.File("absent"), "-Q", "790", "hi"});
  // A -S folder that does not exist is reported as a missing folder.
  EXPECT_EQ(result.err, "Отсутствует директорий: " + home.File("absent") + "\n");
}

// Without -J the failure report is still shown; -H or lower-case -q keep standard error empty.
TEST_F(RunTest, NoScenarioNamedReportsTheFailureUnlessQuietOrHelp) {
  EXPECT_EQ(Run({"790", "hi"}).err, kNoScenario);
  EXPECT_EQ(Run({"-H", "790", "hi"}).err, "");
  ProcessResult quiet = Run({"-q", "790", "hi"});
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.exitStatus, 0);
}

TEST_F(RunTest, UnwritableLogIsReportedOnceForEveryEntry) {
  // A debug run without a scenario writes these entries; the same run with a log in a folder
  // that does not exist reports the failed opening once for each of them, quiet or not.
  const std::vector<std::string> names = {"LOGFILE", "Command Line", "Phone",  "ScriptPath",
                                          "Login",   "IE Version",   "Message"};
  // Each case is the switches beside the log and what the run prints after the open reports.
  const struct {
    std::vector<std::string> mode;
    std::string after;  // What the run shows after the reports.
  } cases[] = {
      {{"-Q", "-D"}, ""},
      {{"-D"}, kNoScenario},
      {{"-D", "-q"}, ""},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.size() == 1 ? c.mode[0] : c.mode[0] + " " + c.mode[1]);
    // Each round writes a fresh log, so it holds only that round's seven entries.
    std::string good = home.File("good-" + std::to_string(++round) + ".log");
    std::vector<std::string> arguments = c.mode;
    arguments.insert(arguments.end(), {"-LF", good, "790", "hi"});
    Run(arguments);
    std::vector<std::string> entries = LogEntries(good);
    ASSERT_EQ(entries.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      // Each entry starts with its name and a colon, in this order.
      EXPECT_EQ(entries[i].substr(0, names[i].size() + 1), names[i] + ":") << i;
    }

    // no-folder is never created, so opening the log fails for every entry.
    std::string log = home.File("no-folder/run.log");
    arguments = c.mode;
    arguments.insert(arguments.end(), {"-LF", log, "790", "hi"});
    ProcessResult result = Run(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    std::string report = "QUORVEL(585) Ошибка открытия файла: " + log + "\n";
    std::string expected;
    // One report per entry the good run wrote: seven in all.
    for (size_t i = 0; i < names.size(); ++i) expected += report;
    EXPECT_EQ(result.err, expected + c.after);
  }

  // Without -D a run that names no scenario writes no entry, so it has nothing to report.
  ProcessResult quiet = Run({"-Q", "-LF", home.File("no-folder/run.log"), "790", "hi"});
  // Standard error stays empty.
  EXPECT_EQ(quiet.err, "");
}

TEST_F(RunTest, DamagedSettingsFileIsReportedAndLeftUntouched) {
  mkdir(ConfigFolder().c_str(), 0700);
  mkdir((ConfigFolder() + "/quorvel").c_str(), 0700);
  // Bytes that do not parse as a settings file; they must survive the run unchanged.
  std::string damaged = "not a settings file\n\x01\x02";
  WriteFileBytes(SettingsPath(), damaged);
  ProcessResult result = Run({"-U", "login", "790", "hi"});
  EXPECT_EQ(result.exitStatus, 0);
  std::string message = "Файл настроек повреждён и не будет изменён: " + SettingsPath();
  // Once for the value that was not stored and once when the settings were read.
  EXPECT_EQ(result.err.find(message), 0u) << result.err;
  // Searching from offset 1 finds the second report.
  EXPECT_NE(result.err.find(message, 1), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(kNoScenario), std::string::npos);
  EXPECT_EQ(ReadFileBytes(SettingsPath()), damaged);
}

TEST_F(RunTest, OverLongValueIsRefusedAndNothingIsStored) {
  // -P with 81 characters is refused and not stored, while -U with exactly 80 is stored; the
  // refusal does not stop the other value.
  ProcessResult result = Run({"-P", std::string(81, 'p'), "-U", std::string(80, 'u')});
  EXPECT_EQ(result.err,
            "Значение ключа -P длиннее 80 символов и не сохранено.\n"
            "Отсутствует номера телефона \n");
  StoredValues values = Stored();
  // Pass is absent, not empty.
  EXPECT_EQ(values.count("Pass"), 0u);
  EXPECT_EQ(ReadTextLayout(values.at("LOGIN").data), std::string(80, 'u'));
}

TEST_F(RunTest, TwoRunsStoringAtOnceKeepBothValues) {
  // Five rounds raise the chance that the two runs overlap.
  for (int round = 0; round < 5; ++round) {
    std::string login = "login" + std::to_string(round);
    std::string path = home.File("log" + std::to_string(round));
    // The two runs store different keys at once; afterwards the file must hold both values, so
    // neither write drops the other's.
    auto first = std::async(std::launch::async, [&] { return Run({"-Q", "-U", login}); });
    auto second = std::async(std::launch::async, [&] { return Run({"-Q", "-LF", path}); });
    // get() waits for both runs before the round's login and path, captured by reference, go out
    // of scope.
    EXPECT_EQ(first.get().exitStatus, 0);
    EXPECT_EQ(second.get().exitStatus, 0);
    StoredValues values = Stored();
    EXPECT_EQ(ReadTextLayout(values.at("LOGIN").data), login);
    EXPECT_EQ(ReadTextLayout(values.at("LOGFILE").data), path);
  }
}

TEST_F(RunTest, ConsoleIsChosenWithoutADisplayAndNeedsNoPlatformPlugin) {
  ProcessOptions options = OptionsWithoutUiMode();
  // No display and an unknown Qt platform: the run still works in console mode and prints the
  // usual report.
  options.env["QT_QPA_PLATFORM"] = "no-such-platform";
  ProcessResult result = RunProcess({QUORVEL_BINARY, "790", "hi"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, kNoScenario);
}

TEST_F(RunTest, DesktopModeStartsWithADisplayAndLeavesQtArgumentsToTheCommandLine) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  std::string log = home.File("desktop.log");
  ProcessOptions options = OptionsWithoutUiMode();
  // A runtime folder is given so Qt's start-up does not warn.
  options.env["XDG_RUNTIME_DIR"] = home.path();
  options.env["DISPLAY"] = xvfb.display();
  // DISPLAY is taken off unsetEnv so the child sees the Xvfb display.
  std::erase(options.unsetEnv, "DISPLAY");
  options.unsetEnv.push_back("QT_QPA_PLATFORM");
  ProcessResult result = RunProcess(
      {QUORVEL_BINARY, "-Q", "-D", "-LF", log, "790", "-display", ":77", "-style", "x"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(LogEntries(log).empty());
  // -display :77 and -style x stay in the message, as the last log entry shows.
  EXPECT_EQ(LogEntries(log).back(), "Message: -display :77 -style x ");
}

TEST_F(RunTest, ADisplayThatCannotBeOpenedFallsBackToTheConsole) {
  ProcessOptions options = OptionsWithoutUiMode();
  options.env["XDG_RUNTIME_DIR"] = home.path();
  // DISPLAY names a socket path that does not exist.
  options.env["DISPLAY"] = home.File("no-display") + ":0";
  std::erase(options.unsetEnv, "DISPLAY");
  options.unsetEnv.push_back("QT_QPA_PLATFORM");
  ProcessResult result = RunProcess({QUORVEL_BINARY, "790", "hi"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, kNoScenario);

  // With the desktop mode asked for, the fallback first says the screen is unreachable.
  options.env["QUORVEL_UI"] = "gui";
  result = RunProcess({QUORVEL_BINARY, "790", "hi"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "Нет доступа к экрану: сообщения выводятся в стандартный поток ошибок.\n" +
                            kNoScenario);
}

TEST_F(RunTest, QtWarningsStayOffTheTerminalAndReachTheLogOnlyInDebugMode) {
  // Without a runtime folder Qt's desktop start-up warns about it on standard error.
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  ProcessOptions options = OptionsWithoutUiMode();
  options.env["DISPLAY"] = xvfb.display();
  std::erase(options.unsetEnv, "DISPLAY");
  // Removing the platform override and the runtime folder makes Qt start on the display and warn.
  options.unsetEnv.insert(options.unsetEnv.end(), {"QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"});

  std::string debugLog = home.File("debug.log");
  ProcessResult result =
      RunProcess({QUORVEL_BINARY, "-Q", "-D", "-LF", debugLog, "790", "hi"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  std::vector<std::string> entries = LogEntries(debugLog);
  // In debug mode the warning becomes a log entry starting "Qt warning:" while standard error
  // stays empty.
  EXPECT_THAT(entries, Contains(StartsWith("Qt warning: QStandardPaths: XDG_RUNTIME_DIR not set")));

  std::string plainLog = home.File("plain.log");
  // -L logs without debug diagnostics: no Qt entry at all.
  result = RunProcess({QUORVEL_BINARY, "-Q", "-L", "-LF", plainLog, "790", "hi"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(LogEntries(plainLog), Not(Contains(HasSubstr("Qt "))));
}

}  // namespace
}  // namespace quorvel
