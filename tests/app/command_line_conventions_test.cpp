// The conventions of the command line that every program of the project keeps, run as built:
// --help and --version answer on standard output with status 0, an unknown switch is named, and
// quorvel -H says why a scenario that does not load gives no help. quorvel's own grammar stays
// for every other command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <string>
#include <vector>

#include "app/usage.h"
#include "support/base/text_utils.h"
#include "support/text_codec.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/program_site_test.h"
#include "tests/testing/scenarios.h"

namespace quorvel {
namespace {

using quorvel::testing::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Program {
  std::string name;
  std::string binary;
  std::string usageStart;  // how its usage text begins
};

std::vector<Program> Programs() {
  return {
      {"quorvel", QUORVEL_BINARY, "Отправка SMS-сообщений из командной строки"},
      {"quorvel-check", QUORVEL_CHECK_BINARY, "Usage: quorvel-check "},
      {"quorvel-outbox", QUORVEL_OUTBOX_BINARY, "Usage: quorvel-outbox "},
      {"quorvel-demo-gateway", QUORVEL_GATEWAY_BINARY, "usage: quorvel-demo-gateway "},
  };
}

class CommandLineConventionsTest : public testing::ProgramSiteTest {
 protected:
  ProcessResult RunProgram(const std::string& binary, std::vector<std::string> args) {
    args.insert(args.begin(), binary);
    return testing::RunProcess(args, Options());
  }
};

TEST_F(CommandLineConventionsTest, HelpAndVersionAnswerOnStandardOutputWithStatusZero) {
  for (const Program& program : Programs()) {
    SCOPED_TRACE(program.name);
    ProcessResult help = RunProgram(program.binary, {"--help"});
    EXPECT_EQ(help.exitStatus, 0) << help.err;
    EXPECT_THAT(help.out, StartsWith(program.usageStart));
    EXPECT_EQ(help.err, "");

    ProcessResult version = RunProgram(program.binary, {"--version"});
    EXPECT_EQ(version.exitStatus, 0) << version.err;
    EXPECT_TRUE(std::regex_match(version.out, std::regex(program.name + " [0-9]+(\\.[0-9]+){3}\n")))
        << version.out;
    EXPECT_EQ(version.err, "");
  }
  // quorvel's usage text is the one its box shows, a line feed after each line; --help in the
  // phone's place after switches asks for it too, and the run stores nothing on the way.
  ProcessResult help = Run({"-J", "gw", "--help"});
  EXPECT_EQ(help.exitStatus, 0) << help.err;
  EXPECT_EQ(help.out, ReplaceAll(UsageText(), "\r\n", "\n") + "\n");
  ProcessResult version = Run({"-Q", "--version"});
  EXPECT_EQ(version.exitStatus, 0) << version.err;
  EXPECT_THAT(version.out, StartsWith("quorvel "));
}

// Only --help and --version in the phone's place ask: the value of a switch, and quorvel
// without enough parameters, keep the grammar (the usage box, status 0).
TEST_F(CommandLineConventionsTest, QuorvelKeepsItsGrammarForEveryOtherCall) {
  ProcessResult alone = Run({"-Q"});
  EXPECT_EQ(alone.exitStatus, 0);
  EXPECT_EQ(alone.out, "");
  EXPECT_THAT(alone.err, StartsWith("Отправка SMS-сообщений из командной строки"));

  // "--help" is the login here; the phone is missing.
  ProcessResult value = Run({"-U", "--help"});
  EXPECT_EQ(value.exitStatus, 0);
  EXPECT_EQ(value.out, "");
  EXPECT_THAT(value.err, HasSubstr("Отсутствует номера телефона "));
}

TEST_F(CommandLineConventionsTest, AnUnknownSwitchIsNamedAndQuorvelGoesOn) {
  site_.Handle("/send", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html><body>accepted</body></html>", "text/html");
  });
  Scenario("gw", testing::GetScenario{}.Text());
  const std::string log = dir_.File("run.log");
  const std::string note = "Неизвестный ключ -X пропущен.";

  ProcessResult told = Run({"-X", "-D", "-LF", log, "/yz", "-J", "gw", "79001234567", "hello"});
  EXPECT_EQ(told.exitStatus, 200) << told.err;
  EXPECT_EQ(site_.RequestsTo("/send").size(), 1u);
  EXPECT_THAT(told.err, HasSubstr(note));
  EXPECT_THAT(told.err, HasSubstr("Неизвестный ключ /yz пропущен."));
  EXPECT_THAT(Cp1251ToUtf8(testing::ReadFileBytes(log)), HasSubstr(note));

  // Quiet mode keeps standard error for nothing but the run's own boxes.
  ProcessResult quiet = Run({"-Q", "-X", "-J", "gw", "79001234567", "hello"});
  EXPECT_EQ(quiet.exitStatus, 200) << quiet.err;
  EXPECT_THAT(quiet.err, Not(HasSubstr("-X")));
  EXPECT_EQ(site_.RequestsTo("/send").size(), 2u);

  // The other programs refuse a switch they do not know, naming it, with status 2.
  for (const Program& program : Programs()) {
    if (program.name == "quorvel") continue;
    SCOPED_TRACE(program.name);
    ProcessResult refused = RunProgram(program.binary, {"-X"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_THAT(refused.err, HasSubstr("-X"));
  }
}

// A scenario that does not load gives the help box as before; the debug log has the engine's
// reason with the file and the line.
TEST_F(CommandLineConventionsTest, HelpOnAScenarioThatDoesNotLoadLogsTheEnginesReason) {
  Scenario(
      "broken",
      "function Help() {\n  return \"help\";\n}\nvar x = ;\nfunction Request() { return 1; }\n");
  const std::string log = dir_.File("run.log");
  ProcessResult run = Run({"-H", "-D", "-LF", log, "-J", "broken"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  const std::string file = dir_.File("broken.jss");
  EXPECT_THAT(run.err, HasSubstr("QUORVEL(223) Нет информации о файле скрипта: " + file));
  const std::string logged = Cp1251ToUtf8(testing::ReadFileBytes(log));
  EXPECT_THAT(logged, HasSubstr("\tHelp: SyntaxError"));
  EXPECT_THAT(logged, HasSubstr("(" + file + ", line 4)"));
  // Without -D the reason stays out of standard error: the box is the Part's alone.
  ProcessResult plain = Run({"-H", "-J", "broken"});
  EXPECT_THAT(plain.err, Not(HasSubstr("SyntaxError")));
}

}  // namespace
}  // namespace quorvel
