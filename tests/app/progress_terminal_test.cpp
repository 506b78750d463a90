// The status line of a send, seen the way a person sees it: the built program runs in a real
// pseudo-terminal against a local web site, and what it wrote there is played back on a small
// screen model. For contrast the same run goes to a pipe, and to the terminal in quiet mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "support/base/text_utils.h"
#include "support/text_codec.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/program_home.h"
#include "tests/testing/scenarios.h"
#include "tests/testing/test_site.h"

namespace quorvel {
namespace {

using quorvel::testing::ProcessOptions;
using quorvel::testing::ProcessResult;
using quorvel::testing::ProgramHome;
using quorvel::testing::TestSite;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kColumns = 60;

// Runs a program with a pseudo-terminal of kColumns columns as its standard input, output and
// error, and returns everything it wrote there (the terminal's output processing turns each
// LF into CR LF).
ProcessResult RunInTerminal(const std::vector<std::string>& argv, ProcessOptions options) {
  options.streams = testing::ProcessStreams::PseudoTerminal;
  options.terminalColumns = kColumns;
  options.terminalRows = 24;
  return testing::RunProcess(argv, options);
}

// What a terminal of kColumns columns shows after receiving these bytes: CR goes back to the
// start of the line, ESC [ K erases to its end, LF goes down a line, text wraps at the edge.
// Characters are UTF-8 sequences. Trailing blanks and empty last lines are dropped.
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::vector<std::string>> lines(1);
  size_t row = 0;
  size_t column = 0;
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      column = 0;
      ++i;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
      ++i;
    } else if (c == 0x1b) {
      if (bytes.compare(i, 3, "\x1b[K") == 0) {
        if (lines[row].size() > column) lines[row].resize(column);
        i += 3;
      } else {
        ADD_FAILURE() << "an unexpected control sequence at byte " << i;
        ++i;
      }
    } else {
      size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (column == static_cast<size_t>(kColumns)) {
        column = 0;
        if (++row == lines.size()) lines.emplace_back();
      }
      std::vector<std::string>& line = lines[row];
      if (line.size() <= column) line.resize(column + 1, " ");
      line[column++] = bytes.substr(i, length);
      i += length;
    }
  }
  std::vector<std::string> shown;
  for (const auto& cells : lines) {
    std::string text;
    for (const std::string& cell : cells) text += cell;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    shown.push_back(text);
  }
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  return shown;
}

// Each status line as it was drawn: the text between a CR and the erase that ends it.
std::vector<std::string> StatusLines(const std::string& bytes) {
  std::vector<std::string> drawn;
  static const std::regex kDrawn("\r([^\r\n\x1b]+)\x1b\\[K");
  for (std::sregex_iterator it(bytes.begin(), bytes.end(), kDrawn), end; it != end; ++it) {
    drawn.push_back((*it)[1].str());
  }
  return drawn;
}

// A form scenario that cuts the message into pieces of ten characters and pauses 1.2 s after
// each; SITE is replaced by the site's address.
const char kFormScenario[] = R"(
function MaxLength(translit) { return 10; }
function Request(phone, text, translit, login, password) { return "SITE/form"; }
function Referer() { return ""; }
function Header() { return ""; }
function TypeRequest() { return "FORM"; }
function FormItems(phone, text, translit, login, password) {
  return "FORM=sms,3\r\n1=INPUT,text,^phone$," + phone + "\r\n2=TEXTAREA,textarea,^text$," +
         text + "\r\n3=INPUT,submit,^go$,\r\nSUBMIT=3,click";
}
function ResultHTML(page) { return page.indexOf("accepted") >= 0 ? "OK" : "refused"; }
function Timeout(result) { return 20; }
)";

const std::string kGetScenario =
    testing::GetScenario{.request = R"("SITE/send?text=" + encodeURIComponent(text))",
                         .maxLength = 0}
        .Text();

const std::string kSent = "Сообщение успешно отправлено!";

class ProgressTerminalTest : public ::testing::Test {
 protected:
  ProgressTerminalTest() {
    // The form page is slow to come: its load is a real wait, and counted.
    site_.Handle("/form", [this](const httplib::Request&, httplib::Response& response) {
      site_.WaitUntilStopping(1500);
      response.set_content(
          "<html><body><form name=\"sms\" action=\"/send\" method=\"get\">"
          "<input type=\"text\" name=\"phone\"><textarea name=\"text\"></textarea>"
          "<input type=\"submit\" name=\"go\" value=\"Send\"></form></body></html>",
          "text/html");
    });
    site_.Serve("/send", "<html><body>SMS accepted</body></html>");
    Scenario("op", kFormScenario);
    Scenario("get", kGetScenario);
  }

  void Scenario(const std::string& name, const std::string& text) {
    dir_.WriteScenario(name, text, site_.Url(""));
  }

  ProcessOptions Options() const {
    ProcessOptions options = dir_.Options();
    options.env["TERM"] = "xterm";
    return options;
  }

  std::vector<std::string> Args(std::vector<std::string> args) const {
    args.insert(args.begin(), QUORVEL_BINARY);
    return args;
  }

  ProgramHome dir_;
  TestSite site_;
};

TEST_F(ProgressTerminalTest, TerminalShowsEachStepInPlaceAndKeepsOnlyTheReport) {
  ProcessResult run = RunInTerminal(Args({"-B", "-T", "-D", "-L", "-LF", dir_.File("run.log"), "-J",
                                          "op", "79001234567", "abcdefghij", "klmno"}),
                                    Options());
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 200) << run.out;
  EXPECT_EQ(site_.RequestsTo("/send").size(), 2u);

  // The steps of both pieces were shown. The load of a slow page counts its seconds; the waits
  // on the page's own clock take what the page takes and count nothing.
  std::vector<std::string> drawn = StatusLines(run.out);
  std::string all;
  for (const std::string& line : drawn) all += line + "\n";
  const std::string address = site_.Url("/form");
  for (const std::string& expected :
       {std::string("op: часть 1 из 2: запуск браузера"), "op: часть 1 из 2: загрузка " + address,
        // The line is cut to the terminal's width just after the count begins.
        "op: часть 1 из 2: загрузка " + address + " (1",
        std::string("op: часть 1 из 2: ожидание готовности страницы\n"),
        std::string("op: часть 1 из 2: заполнение и отправка формы"),
        std::string("op: часть 1 из 2: ожидание ответа\n"),
        std::string("op: часть 1 из 2: пауза после отправки"),
        std::string("op: часть 2 из 2: загрузка"),
        std::string("op: часть 2 из 2: ожидание ответа")}) {
    EXPECT_THAT(all, HasSubstr(expected));
  }
  EXPECT_THAT(all, Not(HasSubstr("ожидание готовности страницы (")));
  EXPECT_THAT(all, Not(HasSubstr("ожидание ответа (")));
  // No line is wider than the terminal: a wrapped line would leave its start behind.
  for (const std::string& line : drawn) {
    EXPECT_LT(Utf16Length(line), static_cast<size_t>(kColumns)) << line;
  }

  // When the run has ended, the screen holds the report and nothing of the status.
  EXPECT_THAT(Screen(run.out), ElementsAre(kSent)) << run.out;

  // The run log has the send's diagnostics and results, but nothing of the status line.
  std::string log = Cp1251ToUtf8(testing::ReadFileBytes(dir_.File("run.log")));
  EXPECT_THAT(log, HasSubstr("FormItems: "));
  EXPECT_THAT(log, Not(HasSubstr("\x1b")));
  EXPECT_THAT(log, Not(HasSubstr("ожидание")));
  EXPECT_THAT(log, Not(HasSubstr("часть")));
}

TEST_F(ProgressTerminalTest, PipeAndQuietTerminalGetNoStatus) {
  // Standard error is a pipe: it gets the report and nothing else.
  ProcessResult piped = testing::RunProcess(Args({"-J", "get", "79001234567", "hello"}), Options());
  ASSERT_FALSE(piped.timedOut);
  EXPECT_EQ(piped.exitStatus, 200);
  EXPECT_EQ(piped.err, kSent + "\n");
  EXPECT_EQ(piped.out, "");

  // Quiet mode on a terminal: not a byte.
  ProcessResult quiet = RunInTerminal(Args({"-Q", "-J", "get", "79001234567", "hello"}), Options());
  ASSERT_FALSE(quiet.timedOut);
  EXPECT_EQ(quiet.exitStatus, 200);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(site_.RequestsTo("/send").size(), 2u);
}

TEST_F(ProgressTerminalTest, MessageBoxDuringSendStartsOnACleanLine) {
  // A scenario whose page fails the verdict: the failure report is printed while the status of
  // the send was showing, and must stand on a line of its own.
  Scenario("bad", ReplaceAll(kGetScenario, "/send?", "/missing?"));
  ProcessResult run = RunInTerminal(Args({"-J", "bad", "79001234567", "hello"}), Options());
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_THAT(StatusLines(run.out), Not(::testing::IsEmpty()));
  std::vector<std::string> screen = Screen(run.out);
  ASSERT_FALSE(screen.empty()) << run.out;
  EXPECT_EQ(screen.front(), "Ошибка отправки сообщения!") << run.out;
}

}  // namespace
}  // namespace quorvel
