#include "scenario/send_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/run_notices.h"
#include "app/scenario_calls.h"
#include "scenario/script_host.h"
#include "support/text_codec.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/fakes/fake_message_pump.h"
#include "tests/fakes/fake_send_browser.h"
#include "tests/fakes/fake_timer.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using testing::FakeMessageBoxes;
using testing::FakeMessagePump;
using testing::FakeSendBrowser;
using testing::FakeTimer;

// One send against a real script host, with the browser side faked, made as the run makes it:
// its notices shown and logged by the run's mode, the run time limit armed by the first send.
class SendProtocolTest : public ::testing::Test {
 protected:
  SendProtocolTest() {
    ErrorOr<std::unique_ptr<ScriptHost>> host = ScriptHost::Create();
    EXPECT_TRUE(host) << host.Reason();
    if (host) host_ = host.ReleaseValue();
    stored_.login = "me";
    stored_.password = "secret";
    stored_.logFile = dir_.File("run.log");
    state_.scenarioName = "op";
    state_.scenarioFile = dir_.File("op.jss");
    pump_.timers.push_back(&runTimeLimitTimer_);
  }

  ScenarioCalls& Operations() {
    if (!calls_) {
      operations_ = std::make_unique<ScenarioOperations>(
          ScenarioOperations::Services{*host_, browser_, pump_});
      calls_ = std::make_unique<ScenarioCalls>(CallsOver(*operations_));
    }
    return *calls_;
  }

  ScenarioCalls::Services CallsOver(ScenarioOperations& operations) {
    return {operations, pump_, runTimeLimitTimer_, notices_, settings_, stored_, state_};
  }

  // Sends a piece in quiet mode or not, keeps its outcome and gives its result.
  int32_t Send(const std::string& phone, const std::string& piece, bool quiet = false) {
    settings_.quiet = quiet;
    outcome_ = Operations().SendPiece(phone, piece);
    return outcome_.result;
  }

  void Scenario(const std::string& text) { testing::WriteFileBytes(state_.scenarioFile, text); }

  testing::TempDir dir_;
  std::unique_ptr<ScriptHost> host_;
  FakeSendBrowser browser_;
  FakeMessageBoxes boxes_;
  FakeMessagePump pump_;
  FakeTimer runTimeLimitTimer_{180000};
  RunSettings settings_;
  StoredSettings stored_;
  RunState state_;
  std::unique_ptr<ScenarioOperations> operations_;
  std::unique_ptr<ScenarioCalls> calls_;
  SendOutcome outcome_;
  std::vector<std::string> log_;
  RunNotices notices_{settings_, boxes_,
                      [this](const std::string& entry) { log_.push_back(entry); }};
};

const char kGetScenario[] = R"(
var seen = "";
function Request(phone, text, translit, login, password) {
  seen = phone + "|" + text + "|" + translit + "|" + login + "|" + password;
  return "http://127.0.0.1/send?" + seen;
}
function Referer() { return "http://127.0.0.1/ref"; }
function Header() { return "X-One: 1\r\nX-Two: 2\r\n\r\n"; }
function TypeRequest() { return "get"; }
function ResultHTML(page) { return page.indexOf("Sent") >= 0 ? "OK" : "not sent"; }
function Timeout(result) { return result == 200 ? "5" : "x"; }
)";

TEST_F(SendProtocolTest, GetSendPassesTheArgumentsAndJudgesThePage) {
  Scenario(kGetScenario);
  settings_.resultLogging = true;
  int32_t result = Send("++7900", "Hi\\nthere", false);

  EXPECT_EQ(result, 200);
  ASSERT_EQ(browser_.loads.size(), 1u);
  // Only the first "+" goes; the message keeps its "\n"; login and password are the stored ones.
  EXPECT_EQ(browser_.loads[0].address, "http://127.0.0.1/send?+7900|Hi\\nthere|true|me|secret");
  EXPECT_EQ(browser_.loads[0].postData, "");
  EXPECT_EQ(browser_.loads[0].referer, "http://127.0.0.1/ref");
  // Line breaks at the end of the header answer are dropped and one CR LF appended.
  EXPECT_EQ(browser_.loads[0].headers, "X-One: 1\r\nX-Two: 2\r\n");
  EXPECT_EQ(outcome_.pauseCount, 5);
  EXPECT_EQ(outcome_.verdict, "OK");
  EXPECT_TRUE(boxes_.shown.empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "op\t+7900\tOK\t\tHi\\nthere");
  // The first send arms the run time limit.
  EXPECT_TRUE(runTimeLimitTimer_.Enabled());
  EXPECT_EQ(runTimeLimitTimer_.Interval(), 180000);
}

TEST_F(SendProtocolTest, VerdictRules) {
  struct Case {
    std::string answer;  // what ResultHTML returns (a script expression)
    int32_t result;
    std::string verdict;
    std::string errorText;
  } cases[] = {
      {"\"OK\"", 200, "OK", ""},
      {"\"\"", 200, "OK", ""},
      {"undefined", 200, "OK", ""},
      {"\"ok\"", 0, "ok", "ok"},
      {"\"Неверный номер\"", 0, "Неверный номер", "Неверный номер"},
      // Null is no objection either.
      {"null", 200, "OK", ""},
  };
  for (const Case& c : cases) {
    Scenario(std::string(kGetScenario) + "function ResultHTML(page) { return " + c.answer +
             "; }\n");
    EXPECT_EQ(Send("1", "text", false), c.result) << c.answer;
    EXPECT_EQ(outcome_.verdict, c.verdict) << c.answer;
    EXPECT_EQ(outcome_.errorText, c.errorText) << c.answer;
  }
}

TEST_F(SendProtocolTest, AResultHtmlThatFailsJudgesThePageNotSent) {
  // A scenario without ResultHTML accepts the page.
  for (const char* missing : {"ResultHTML = undefined;\n", "ResultHTML = 5;\n"}) {
    Scenario(std::string(kGetScenario) + missing);
    EXPECT_EQ(Send("1", "text", false), 200) << missing;
    EXPECT_EQ(outcome_.verdict, "OK");
    EXPECT_EQ(outcome_.errorText, "");
  }
  host_->SetTimeout(200);
  const struct {
    const char* body;
    const char* message;
  } failures[] = {
      {"return missing.property.here;", "ReferenceError: missing is not defined"},
      {"throw new Error('unexpected page');", "Error: unexpected page"},
      {"while (true) {}", "ran longer than its time limit"},
  };
  settings_.resultLogging = true;
  for (const auto& f : failures) {
    log_.clear();
    boxes_.shown.clear();
    Scenario(std::string(kGetScenario) + "function ResultHTML(page) { " + f.body + " }\n" +
             "function Timeout(result) { return result == 0 ? 4 : 9; }\n");
    EXPECT_EQ(Send("1", "text", false), 0) << f.body;
    EXPECT_EQ(outcome_.errorText.rfind("QUORVEL(307) ", 0), 0u) << outcome_.errorText;
    EXPECT_NE(outcome_.errorText.find(f.message), std::string::npos) << outcome_.errorText;
    EXPECT_EQ(outcome_.verdict, outcome_.errorText);
    // The scenario still hears of the failed send; the final report shows the error text.
    EXPECT_EQ(outcome_.pauseCount, 4) << f.body;
    EXPECT_TRUE(boxes_.shown.empty());
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "op\t1\t" + outcome_.errorText + "\t" + outcome_.errorText + "\ttext");
  }
}

TEST_F(SendProtocolTest, TypeSelectsTheBranch) {
  const char* posts[] = {"\"POST\"", "\"\"", "\"anything\""};
  for (const char* type : posts) {
    browser_.loads.clear();
    Scenario(std::string(kGetScenario) + "function TypeRequest() { return " + type +
             "; }\nfunction Data(p, t, tr, l, pw) { return 'to=' + p + '&text=' + t; }\n"
             "function Request() { return ''; }\n");
    EXPECT_EQ(Send("1", " a\\nb ", false), 200) << type;
    ASSERT_EQ(browser_.loads.size(), 1u);
    // Data gets real line breaks; an empty address reloads the one shown.
    EXPECT_EQ(browser_.loads[0].postData, "to=1&text=a\r\nb") << type;
    EXPECT_EQ(browser_.loads[0].address, "http://127.0.0.1/shown") << type;
  }
}

TEST_F(SendProtocolTest, FormSendSubmitsAndWaits) {
  Scenario(std::string(kGetScenario) +
           "function TypeRequest() { return 'Form'; }\n"
           "function FormItems(p, t) { return 'FORM=sms,1\\r\\n1=INPUT,text,phone,' + p + "
           "'\\r\\nSUBMIT=1,submit'; }\n");
  EXPECT_EQ(Send("79", "hi", false), 200);
  ASSERT_EQ(browser_.submittedForms.size(), 1u);
  // The form fill is planned from the scenario's answer, with the phone it was given.
  const FormPlan& plan = browser_.submittedForms[0];
  EXPECT_EQ(plan.formLine, "sms,1");
  EXPECT_EQ(plan.submitLine, "1,submit");
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].rule.value, "79");
  // The address is navigated first; then the wait after the submission, then the verdict.
  EXPECT_EQ(browser_.loads.size(), 1u);
  EXPECT_EQ(browser_.waitsAfterForm, 1);
  EXPECT_EQ(outcome_.verdict, "OK");
}

TEST_F(SendProtocolTest, FormWithoutFormLineJudgesNoPageButStillAsksForThePause) {
  Scenario(std::string(kGetScenario) +
           "function TypeRequest() { return 'FORM'; }\n"
           "function Request() { return ''; }\n"
           "function FormItems() { return '1=INPUT,text,a,b'; }\n"
           "function Timeout(r) { return r == -1 ? 7 : 1; }\n");
  EXPECT_EQ(Send("79", "hi", false), -1);
  EXPECT_TRUE(browser_.loads.empty());
  EXPECT_TRUE(browser_.submittedForms.empty());
  EXPECT_EQ(outcome_.pauseCount, 7);
  // The reason reaches the failure report and the result entry.
  EXPECT_EQ(outcome_.errorText.rfind("QUORVEL(631) There is no FORM line", 0), 0u)
      << outcome_.errorText;
}

TEST_F(SendProtocolTest, FailuresAreReportedWithTheirTag) {
  // A missing Timeout: the box comes after the request and the result stands.
  Scenario(std::string(kGetScenario) + "Timeout = undefined;\n");
  EXPECT_EQ(Send("1", "text", false), 200);
  // No pause was asked for: the run keeps the one asked before.
  EXPECT_FALSE(outcome_.pauseCount);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text.rfind("QUORVEL(307) ", 0), 0u) << boxes_.shown[0].text;

  // A Request that throws: no page judged, the box carries the message; not in quiet mode.
  boxes_.shown.clear();
  Scenario(std::string(kGetScenario) + "function Request() { throw new Error('boom'); }\n");
  EXPECT_EQ(Send("1", "text", false), -1);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_NE(boxes_.shown[0].text.find("boom"), std::string::npos);
  EXPECT_EQ(Send("1", "text", true), -1);
  EXPECT_EQ(boxes_.shown.size(), 1u);
}

TEST_F(SendProtocolTest, EmptyPieceOrPhoneSendsNothing) {
  Scenario(kGetScenario);
  settings_.resultLogging = true;
  EXPECT_EQ(Send("1", "", false), -1);
  EXPECT_EQ(Send("", "text", false), -1);
  EXPECT_EQ(outcome_.errorText, "Отсутствует текст сообщения.");
  EXPECT_TRUE(browser_.loads.empty());
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(SendProtocolTest, GlobalsSetByRequestReachTheLaterFunctions) {
  // Request's global survives the calls of one load; the reload before ResultHTML keeps it
  // only because the top level does not assign it.
  Scenario(R"(
var fixed = "top";
var kept;
function Request() { kept = "from request"; fixed = "changed"; return "http://127.0.0.1/"; }
function Referer() { return kept; }
function Header() { return ""; }
function TypeRequest() { return "GET"; }
function ResultHTML(page) { return kept + "/" + fixed; }
function Timeout() { return 0; }
)");
  EXPECT_EQ(Send("1", "text", false), 0);
  EXPECT_EQ(browser_.loads[0].referer, "from request");
  EXPECT_EQ(browser_.loads[0].headers, "");
  EXPECT_EQ(outcome_.verdict, "from request/top");
}

TEST_F(SendProtocolTest, MaximumLengthAndHelp) {
  struct Case {
    std::string body;
    int32_t length;
  } cases[] = {{"function MaxLength(t) { return '70'; }", 70},
               {"function MaxLength(t) { return t ? 140 : 70; }", 140},
               {"function MaxLength(t) { return 'many'; }", 160},
               {"", 160},
               {"function MaxLength(t) { throw 1; }", 160}};
  for (const Case& c : cases) {
    // A file without MaxLength removes the one an earlier file defined.
    Scenario(c.body.empty() ? "MaxLength = undefined;" : c.body);
    EXPECT_EQ(Operations().MaxPieceLength(), c.length) << c.body;
  }

  Scenario("function Help() { return 'Справка'; }");
  Operations().ShowHelp();
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, "Справка");

  boxes_.shown.clear();
  Scenario("Help = undefined;");
  Operations().ShowHelp();
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(
      boxes_.shown[0].text,
      "QUORVEL(223) " + std::string("Нет информации о файле скрипта: ") + state_.scenarioFile);
}

// A MaxLength that cannot be called still gives 160, and -D tells why; a scenario without one
// has nothing to hear.
TEST_F(SendProtocolTest, AMaxLengthThatCannotBeCalledIsADebugNote) {
  settings_.debugMode = true;
  struct Case {
    std::string scenario;
    std::string reason;  // in the note; empty when there is none
  } cases[] = {
      {"function MaxLength(t) { throw new Error('no length'); }", "Error: no length"},
      {"function MaxLength(t) { return 70;", "SyntaxError"},
      {"MaxLength = undefined;", ""},
  };
  for (const Case& c : cases) {
    log_.clear();
    Scenario(c.scenario);
    EXPECT_EQ(Operations().MaxPieceLength(), 160) << c.scenario;
    if (c.reason.empty()) {
      EXPECT_TRUE(log_.empty()) << c.scenario;
      continue;
    }
    ASSERT_EQ(log_.size(), 1u) << c.scenario;
    EXPECT_TRUE(log_[0].starts_with("MaxLength: ")) << log_[0];
    EXPECT_NE(log_[0].find(c.reason), std::string::npos) << log_[0];
    EXPECT_TRUE(log_[0].ends_with("; 160 is used.")) << log_[0];
  }
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(SendProtocolTest, RunTimeLimitIsArmedOnceAndNotForZero) {
  Scenario(kGetScenario);
  stored_.runTimeLimitSeconds = 0;
  Send("1", "a", false);
  EXPECT_FALSE(runTimeLimitTimer_.Enabled());

  stored_.runTimeLimitSeconds = 30;
  Send("1", "a", false);
  EXPECT_TRUE(runTimeLimitTimer_.Enabled());
  EXPECT_EQ(runTimeLimitTimer_.Interval(), 30000);
  int changes = runTimeLimitTimer_.intervalChanges;
  Send("1", "b", false);
  EXPECT_EQ(runTimeLimitTimer_.intervalChanges, changes);
}

TEST_F(SendProtocolTest, BrowserFailuresFailTheSendWithTheirTaggedReason) {
  Scenario(kGetScenario);
  settings_.resultLogging = true;
  // A browser that failed while loading leaves no answer to judge: the page it still shows is
  // not read.
  browser_.loadFailure = "The web browser has ended.";
  EXPECT_EQ(Send("1", "text"), -1);
  EXPECT_FALSE(outcome_.judged);
  EXPECT_EQ(browser_.pageTextReads, 0);
  EXPECT_EQ(outcome_.errorText, "QUORVEL(393) The web browser has ended.");
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"QUORVEL(393) The web browser has ended."});
  // A page that cannot be read (a crashed or closed page) is not judged and is no sent
  // message.
  browser_.loadFailure.reset();
  browser_.pageTextFailure = "The web page has crashed.";
  boxes_.shown.clear();
  EXPECT_EQ(Send("1", "text"), -1);
  EXPECT_FALSE(outcome_.judged);
  EXPECT_EQ(outcome_.outcome, PieceOutcome::kUnknown);
  EXPECT_EQ(outcome_.errorText, "QUORVEL(495) The web page has crashed.");
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"QUORVEL(495) The web page has crashed."});
  EXPECT_EQ(log_.back(), "op\t1\t\tQUORVEL(495) The web page has crashed.\ttext");
  // Quiet mode shows neither, and the result stands.
  boxes_.shown.clear();
  EXPECT_EQ(Send("1", "text", true), -1);
  EXPECT_TRUE(boxes_.shown.empty());
}

// Sent means a judged answer to this send's own request: what the browser saw of the request
// decides whether the page is judged at all, and a scenario that judges no page takes no HTTP
// error for an acceptance.
TEST_F(SendProtocolTest, OnlyTheAnswerToTheSendsOwnRequestIsJudged) {
  using Kind = RequestAnswer::Kind;
  const std::string judging = kGetScenario;
  const std::string acceptingAll = std::string(kGetScenario) + "ResultHTML = undefined;\n";
  struct Case {
    const char* name;
    const std::string& scenario;
    RequestAnswer answer;
    int32_t result;
    PieceOutcome outcome;
    std::string verdict;
    std::string errorText;
  } cases[] = {
      {"refused connection",
       acceptingAll,
       {Kind::kNoAnswer, std::nullopt, "", "net::ERR_CONNECTION_REFUSED"},
       -1,
       PieceOutcome::kPassing,
       "",
       "QUORVEL(401) The request got no answer: net::ERR_CONNECTION_REFUSED"},
      {"no answer in time",
       judging,
       {Kind::kNoAnswer, std::nullopt, "", ""},
       -1,
       PieceOutcome::kUnknown,
       "",
       "QUORVEL(401) The request got no answer before the wait ended."},
      {"stale page",
       acceptingAll,
       {Kind::kNoRequest, std::nullopt, "", ""},
       -1,
       PieceOutcome::kPassing,
       "",
       "QUORVEL(403) The page shown is not the answer to this request: it was left by an "
       "earlier load."},
      {"answer not shown",
       judging,
       {Kind::kNotShown, 204, "No Content", ""},
       -1,
       PieceOutcome::kUnknown,
       "",
       "QUORVEL(403) The answer to this request did not become the page; the page shown was "
       "left by an earlier load."},
      {"500 accepted by nobody",
       acceptingAll,
       {Kind::kAnswered, 500, "Internal Server Error", ""},
       0,
       PieceOutcome::kPassing,
       "HTTP 500 Internal Server Error",
       "HTTP 500 Internal Server Error"},
      {"404 accepted by nobody",
       acceptingAll,
       {Kind::kAnswered, 404, "", ""},
       0,
       PieceOutcome::kRefused,
       "HTTP 404",
       "HTTP 404"},
      {"500 judged by the scenario",
       judging,
       {Kind::kAnswered, 500, "Internal Server Error", ""},
       200,
       PieceOutcome::kSent,
       "OK",
       ""},
      {"200 accepted",
       acceptingAll,
       {Kind::kAnswered, 200, "OK", ""},
       200,
       PieceOutcome::kSent,
       "OK",
       ""},
      {"a browser that cannot tell",
       acceptingAll,
       {Kind::kUnknown, std::nullopt, "", ""},
       200,
       PieceOutcome::kSent,
       "OK",
       ""},
  };
  settings_.resultLogging = true;
  for (const Case& c : cases) {
    Scenario(c.scenario);
    browser_.answer = c.answer;
    log_.clear();
    EXPECT_EQ(Send("1", "text", true), c.result) << c.name;
    EXPECT_EQ(outcome_.outcome, c.outcome) << c.name;
    EXPECT_EQ(outcome_.verdict, c.verdict) << c.name;
    EXPECT_EQ(outcome_.errorText, c.errorText) << c.name;
    EXPECT_EQ(outcome_.httpStatus, c.answer.httpStatus) << c.name;
    ASSERT_EQ(log_.size(), 1u) << c.name;
    EXPECT_EQ(log_[0], "op\t1\t" + c.verdict + "\t" + c.errorText + "\ttext") << c.name;
  }
  // A form whose scripts answer on the page itself requests nothing; its page is judged.
  Scenario(std::string(kGetScenario) +
           "function TypeRequest() { return 'FORM'; }\n"
           "function FormItems() { return 'FORM=sms,1\\r\\n1=INPUT,text,a,b\\r\\nSUBMIT=1,click'; "
           "}\n");
  browser_.answer = {Kind::kNoRequest, std::nullopt, "", ""};
  EXPECT_EQ(Send("1", "text", true), 200);
}

// A send that judged no page has no verdict in its result entry, whatever an earlier send
// judged, and a scenario that threw before a page was judged gives its failure as the reason.
TEST_F(SendProtocolTest, ANotSentPieceAlwaysHasAReasonAndNoBorrowedVerdict) {
  settings_.resultLogging = true;
  Scenario(kGetScenario);
  EXPECT_EQ(Send("1", "first", true), 200);
  Scenario(std::string(kGetScenario) + "function Referer() { throw new Error('no referer'); }\n");
  log_.clear();
  EXPECT_EQ(Send("1", "second", true), -1);
  EXPECT_EQ(outcome_.outcome, PieceOutcome::kLasting);
  EXPECT_TRUE(outcome_.errorText.starts_with("QUORVEL(307) Error: no referer"))
      << outcome_.errorText;
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "op\t1\t\t" + outcome_.errorText + "\tsecond");
}

TEST_F(SendProtocolTest, TheFormFillsErrorTextStandsUnlessTheVerdictReplacesIt) {
  const std::string form =
      std::string(kGetScenario) +
      "function TypeRequest() { return 'FORM'; }\n"
      "function FormItems() { return 'FORM=sms,1\\r\\n1=INPUT,text,a,b\\r\\nSUBMIT=1,click'; }\n";
  browser_.formOutcome = {true, "QUORVEL(639) The field cannot be set", "", {}};
  struct Case {
    std::string answer;
    int32_t result;
    std::string errorText;
  } cases[] = {
      {"'OK'", 200, "QUORVEL(639) The field cannot be set"},
      {"''", 200, ""},
      {"'refused'", 0, "refused"},
  };
  for (const Case& c : cases) {
    Scenario(form + "function ResultHTML() { return " + c.answer + "; }\n");
    EXPECT_EQ(Send("79", "hi"), c.result) << c.answer;
    EXPECT_EQ(outcome_.errorText, c.errorText) << c.answer;
  }
  // A frame the search for the sending link could not read is shown, in quiet mode too.
  browser_.formOutcome = {true, "", "Access is denied.", {}};
  settings_.quiet = true;
  boxes_.shown.clear();
  EXPECT_EQ(Send("79", "hi", true), 0);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"Access is denied."});
  settings_.quiet = false;
  // A form that did not go off judges no page and keeps the fill's reason.
  browser_.formOutcome = {false, "QUORVEL(798) The button cannot be clicked", "", {}};
  EXPECT_EQ(Send("79", "hi"), -1);
  EXPECT_FALSE(outcome_.judged);
  EXPECT_EQ(outcome_.errorText, "QUORVEL(798) The button cannot be clicked");
}

TEST_F(SendProtocolTest, AFormNotSentGivesItsReasonToTheResultEntryAndItsNotesToTheLog) {
  Scenario(
      std::string(kGetScenario) +
      "function TypeRequest() { return 'FORM'; }\n"
      "function FormItems() { return 'FORM=sms,1\\r\\n1=INPUT,text,a,b\\r\\nSUBMIT=1,click'; }\n");
  settings_.resultLogging = true;
  browser_.formOutcome = {false,
                          "QUORVEL(633) The page has no form named \"sms\"",
                          "",
                          {"Item 1 matches no element of the form."}};
  EXPECT_EQ(Send("79", "hi"), -1);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "op\t79\t\tQUORVEL(633) The page has no form named \"sms\"\thi");

  // With -D the notes of the fill are in the log before the result entry.
  settings_.debugMode = true;
  log_.clear();
  EXPECT_EQ(Send("79", "hi"), -1);
  EXPECT_NE(std::find(log_.begin(), log_.end(), "Item 1 matches no element of the form."),
            log_.end());
  EXPECT_EQ(log_.back(), "op\t79\t\tQUORVEL(633) The page has no form named \"sms\"\thi");
}

TEST_F(SendProtocolTest, AQuitRequestCutsTheSendShortWithoutAResultEntry) {
  Scenario(kGetScenario);
  settings_.resultLogging = true;
  // The run's time runs out while the page loads: nothing more is asked of the scenario.
  struct QuittingBrowser : FakeSendBrowser {
    FakeMessagePump* pump = nullptr;
    ErrorOr<void> Load(const RequestPlan& plan) override {
      pump->RequestQuit();
      return FakeSendBrowser::Load(plan);
    }
  } quitting;
  quitting.pump = &pump_;
  ScenarioOperations quittingOperations(ScenarioOperations::Services{*host_, quitting, pump_});
  ScenarioCalls operations(CallsOver(quittingOperations));
  SendOutcome outcome = operations.SendPiece("1", "text");
  EXPECT_EQ(outcome.end, SendEnd::kRunQuit);
  EXPECT_EQ(outcome.result, -1);
  EXPECT_EQ(quitting.loads.size(), 1u);
  EXPECT_EQ(quitting.pageTextReads, 0);
  EXPECT_FALSE(outcome.pauseCount);
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(boxes_.shown.empty());

  // Once the run is to quit, a later send arms nothing, asks the scenario nothing and loads
  // nothing.
  runTimeLimitTimer_.SetEnabled(false);
  settings_.debugMessages = true;
  outcome = operations.SendPiece("1", "next");
  EXPECT_EQ(outcome.end, SendEnd::kRunQuit);
  EXPECT_FALSE(runTimeLimitTimer_.Enabled());
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(quitting.loads.size(), 1u);
}

// The request watch hears that a piece's request may leave before the browser loads it or
// submits its form, and that nothing left when the load requested nothing, the page loaded was
// only the form's, or the form was not submitted: a run that ends in between says no more than
// it knows of the piece.
TEST_F(SendProtocolTest, TheRequestWatchHearsBeforeTheRequestMayLeaveAndWhenNothingLeft) {
  const std::string form = std::string(kGetScenario) +
                           "function TypeRequest() { return 'FORM'; }\n"
                           "function FormItems(p, t) { return 'FORM=sms,1\\r\\n"
                           "1=INPUT,text,phone,' + p + '\\r\\nSUBMIT=1,submit'; }\n";
  using Answer = RequestAnswer::Kind;
  constexpr PieceRequest kMay = PieceRequest::kMayLeave;
  constexpr PieceRequest kNot = PieceRequest::kNotLeft;
  struct Heard {
    PieceRequest request;
    size_t loads;  // the browser's loads and submitted forms when it was heard
    size_t forms;
    bool operator==(const Heard&) const = default;
  };
  struct Case {
    const char* name;
    std::string scenario;
    std::optional<std::string> loadFailure;
    Answer answer;
    bool formSent;
    std::vector<Heard> heard;
  } cases[] = {
      {"get", kGetScenario, std::nullopt, Answer::kAnswered, true, {{kMay, 0, 0}}},
      {"get that requested nothing",
       kGetScenario,
       "net::ERR_ADDRESS_INVALID",
       Answer::kNoRequest,
       true,
       {{kMay, 0, 0}, {kNot, 1, 0}}},
      {"get whose load failed after it left",
       kGetScenario,
       "The web browser has ended.",
       Answer::kAnswered,
       true,
       {{kMay, 0, 0}}},
      {"form",
       form,
       std::nullopt,
       Answer::kAnswered,
       true,
       {{kMay, 0, 0}, {kNot, 1, 0}, {kMay, 1, 0}}},
      {"form not submitted",
       form,
       std::nullopt,
       Answer::kAnswered,
       false,
       {{kMay, 0, 0}, {kNot, 1, 0}, {kMay, 1, 0}, {kNot, 1, 1}}},
  };
  for (const Case& c : cases) {
    Scenario(c.scenario);
    browser_.loads.clear();
    browser_.submittedForms.clear();
    browser_.loadFailure = c.loadFailure;
    browser_.answer.kind = c.answer;
    browser_.formOutcome.sent = c.formSent;
    std::vector<Heard> heard;
    Operations();
    operations_->SetRequestWatch([&](PieceRequest request) {
      heard.push_back({request, browser_.loads.size(), browser_.submittedForms.size()});
    });
    Send("79", "hi", true);
    EXPECT_TRUE(heard == c.heard) << c.name << ": heard " << heard.size();
  }
}

}  // namespace
}  // namespace quorvel
