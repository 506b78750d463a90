// Whole runs of the built program that check what counts as a sent message: only a judged
// answer to the send's own request. The pages crash, the server is down or answers with an
// error, or the page shown is left from an earlier load; each time the real browser decides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "support/base/text_utils.h"
#include "support/text_codec.h"
#include "tests/testing/page_faults.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/program_site_test.h"
#include "tests/testing/scenarios.h"

namespace quorvel {
namespace {

using quorvel::testing::ClosedPort;
using quorvel::testing::ProcessResult;
using ::testing::HasSubstr;

// A GET scenario that judges its pages ("accepted" means sent), and one without ResultHTML,
// which accepts every page the server answers without an HTTP error.
const std::string kJudging = testing::GetScenario{}.Text();
const std::string kAcceptingAll = testing::GetScenario{.judged = false}.Text();

class SendAnswerEndToEndTest : public testing::ProgramSiteTest {
 protected:
  void KillRenderers() { rendererKills_ += testing::KillRenderers(dir_.File("tmp")); }

  int rendererKills_ = 0;
};

TEST_F(SendAnswerEndToEndTest, APageWhoseRendererIsKilledWhileItLoadsIsNotSent) {
  site_.Handle("/send", [this](const httplib::Request&, httplib::Response& response) {
    KillRenderers();
    response.set_content("<html><body>accepted</body></html>", "text/html");
  });
  Scenario("op", kJudging);
  ProcessResult run = Run({"-L", "-LF", dir_.File("run.log"), "-J", "op", "79001", "text"});
  EXPECT_GT(rendererKills_, 0);
  EXPECT_EQ(run.exitStatus, 255) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Ошибка отправки сообщения!\r\nQUORVEL("));
  EXPECT_THAT(run.err, Not(HasSubstr("успешно")));
  // The result entry has no verdict and the reason the failure report gave.
  std::string log = Cp1251ToUtf8(testing::ReadFileBytes(dir_.File("run.log")));
  EXPECT_THAT(log, HasSubstr("\top\t79001\t\tQUORVEL(")) << log;
}

TEST_F(SendAnswerEndToEndTest, APageThatCrashesOnceLoadedIsNotSent) {
  // The page is there; a picture it asks for afterwards takes its renderer down.
  site_.Serve("/send", "<html><body>accepted<img src=\"/picture\"></body></html>");
  site_.Handle("/picture", [this](const httplib::Request&, httplib::Response& response) {
    KillRenderers();
    response.status = 404;
  });
  Scenario("op", kJudging);
  ProcessResult run = Run({"-J", "op", "79001", "text"});
  EXPECT_GT(rendererKills_, 0);
  EXPECT_EQ(run.exitStatus, 255) << run.err;
  EXPECT_THAT(run.err, HasSubstr("The web page has crashed."));
  EXPECT_THAT(run.err, Not(HasSubstr("успешно")));
}

TEST_F(SendAnswerEndToEndTest, AScenarioThatAcceptsEveryPageTakesNoFailedLoadOrHttpError) {
  struct Case {
    const char* name;
    std::string scenario;
    int exitStatus;
    std::string reason;  // the failure report's second line and the result entry's reason
  } cases[] = {
      {"closed port",
       ReplaceAll(kAcceptingAll, "SITE/", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"),
       255, "QUORVEL(401) The request got no answer: net::ERR_CONNECTION_REFUSED"},
      {"HTTP 500", ReplaceAll(kAcceptingAll, "/send?", "/broken?"), 0,
       "HTTP 500 Internal Server Error"},
  };
  site_.Handle("/broken", [](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content("<html><body>accepted, but broken</body></html>", "text/html");
  });
  for (const Case& c : cases) {
    Scenario("op", c.scenario);
    ProcessResult run = Run({"-L", "-LF", dir_.File("run.log"), "-J", "op", "79001", "text"});
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.name << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr("Ошибка отправки сообщения!\r\n" + c.reason)) << c.name;
    std::string log = Cp1251ToUtf8(testing::ReadFileBytes(dir_.File("run.log")));
    EXPECT_THAT(log, HasSubstr("\t" + c.reason + "\ttext\r\n")) << c.name;
  }
  // A scenario that judges its pages judges an HTTP error's page as before.
  Scenario("op", ReplaceAll(kJudging, "/send?", "/broken?"));
  ProcessResult judged = Run({"-J", "op", "79001", "text"});
  EXPECT_EQ(judged.exitStatus, 200) << judged.err;
}

TEST_F(SendAnswerEndToEndTest, APageLeftFromAnEarlierLoadIsNeverJudged) {
  // An answer without content leaves the page the browser showed before, which says
  // "accepted".
  site_.Serve("/send", "<html><body>accepted</body></html>");
  site_.Handle("/nothing",
               [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  Scenario("first", kJudging);
  Scenario("second", ReplaceAll(kJudging, "/send?", "/nothing?"));
  ProcessResult run = Run({"-Q", "-J", "first", "-J", "second", "79001", "text"});
  EXPECT_EQ(site_.RequestsTo("/nothing").size(), 1u);
  EXPECT_EQ(run.exitStatus, 255) << run.err;
  ProcessResult shown = Run({"-J", "first", "-J", "second", "79001", "text"});
  EXPECT_THAT(shown.err, HasSubstr("QUORVEL(403) "));
}

}  // namespace
}  // namespace quorvel
