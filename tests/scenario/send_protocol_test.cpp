#include "scenario/send_protocol.h"

#include <gtest/gtest.h>

#include "scenario/script_host.h"
#include "support/text_codec.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/fakes/fake_message_pump.h"
#include "tests/fakes/fake_timer.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using testing::FakeMessageBoxes;
using testing::FakeMessagePump;
using testing::FakeTimer;

struct NavigateCall {
  std::string address, postData, referer, headers;
};

// One send against a real script host, with the browser side recorded.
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
    pump_.timers.push_back(&terminateTimer_);
  }

  ScenarioOperations& Operations() {
    if (!operations_) {
      SendBrowserHooks hooks;
      hooks.navigate = [this](const std::string& a, const std::string& p, const std::string& r,
                              const std::string& h) {
        navigations_.push_back({a, p, r, h});
      };
      hooks.htmlToString = [this] { return pageTextAvailable_; };
      hooks.pageText = [this] { return pageText_; };
      hooks.locationAddress = [] { return std::string("http://127.0.0.1/shown"); };
      hooks.loadFormItems = [this](const std::string& items) {
        formItems_ = items;
        size_t at = items.find("FORM=");
        if (at == std::string::npos) return std::string();
        size_t end = items.find_first_of("\r\n", at);
        return items.substr(at + 5, end == std::string::npos ? end : end - at - 5);
      };
      hooks.submitForm = [this](const std::string& line) {
        submittedForms_.push_back(line);
        return submitSucceeds_;
      };
      operations_ = std::make_unique<ScenarioOperations>(
          ScenarioOperations::Services{*host_, hooks, pump_, boxes_, terminateTimer_,
                                       [this](const std::string& entry) { log_.push_back(entry); },
                                       settings_, stored_, state_, SendTiming{3, 10}});
    }
    return *operations_;
  }

  void Scenario(const std::string& text) { testing::WriteFileBytes(state_.scenarioFile, text); }

  testing::TempDir dir_;
  std::unique_ptr<ScriptHost> host_;
  FakeMessageBoxes boxes_;
  FakeMessagePump pump_;
  FakeTimer terminateTimer_{180000};
  RunSettings settings_;
  StoredSettings stored_;
  RunState state_;
  std::unique_ptr<ScenarioOperations> operations_;

  std::vector<NavigateCall> navigations_;
  std::vector<std::string> log_;
  std::vector<std::string> submittedForms_;
  std::string formItems_;
  std::string pageText_ = "<html>Sent</html>\r\n";
  bool pageTextAvailable_ = true;
  bool submitSucceeds_ = true;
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
  int32_t result = Operations().SendPiece("++7900", "Hi\\nthere", false);

  EXPECT_EQ(result, 200);
  ASSERT_EQ(navigations_.size(), 1u);
  // Only the first "+" goes; the message keeps its "\n"; login and password are the stored ones.
  EXPECT_EQ(navigations_[0].address, "http://127.0.0.1/send?+7900|Hi\\nthere|true|me|secret");
  EXPECT_EQ(navigations_[0].postData, "");
  EXPECT_EQ(navigations_[0].referer, "http://127.0.0.1/ref");
  // Line breaks at the end of the header answer are dropped and one CR LF appended.
  EXPECT_EQ(navigations_[0].headers, "X-One: 1\r\nX-Two: 2\r\n");
  EXPECT_EQ(state_.pauseCount, 5);
  EXPECT_EQ(Operations().Verdict(), "OK");
  EXPECT_TRUE(boxes_.shown.empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "op\t+7900\tOK\t\tHi\\nthere");
  // The first send arms the run time limit.
  EXPECT_TRUE(terminateTimer_.Enabled());
  EXPECT_EQ(terminateTimer_.Interval(), 180000);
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
      {"\"Неверный номер\"", 0, Cp1251("Неверный номер"), Cp1251("Неверный номер")},
      // Null is no objection either.
      {"null", 200, "OK", ""},
  };
  for (const Case& c : cases) {
    Scenario(std::string(kGetScenario) + "function ResultHTML(page) { return " + c.answer +
             "; }\n");
    EXPECT_EQ(Operations().SendPiece("1", "text", false), c.result) << c.answer;
    EXPECT_EQ(Operations().Verdict(), c.verdict) << c.answer;
    EXPECT_EQ(state_.errorText, c.errorText) << c.answer;
  }
}

TEST_F(SendProtocolTest, AResultHtmlThatFailsJudgesThePageNotSent) {
  // A scenario without ResultHTML accepts the page.
  for (const char* missing : {"ResultHTML = undefined;\n", "ResultHTML = 5;\n"}) {
    Scenario(std::string(kGetScenario) + missing);
    EXPECT_EQ(Operations().SendPiece("1", "text", false), 200) << missing;
    EXPECT_EQ(Operations().Verdict(), "OK");
    EXPECT_EQ(state_.errorText, "");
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
    EXPECT_EQ(Operations().SendPiece("1", "text", false), 0) << f.body;
    EXPECT_EQ(state_.errorText.rfind("QUORVEL(307) ", 0), 0u) << state_.errorText;
    EXPECT_NE(state_.errorText.find(f.message), std::string::npos) << state_.errorText;
    EXPECT_EQ(Operations().Verdict(), state_.errorText);
    // The scenario still hears of the failed send; the final report shows the error text.
    EXPECT_EQ(state_.pauseCount, 4) << f.body;
    EXPECT_TRUE(boxes_.shown.empty());
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "op\t1\t" + state_.errorText + "\t" + state_.errorText + "\ttext");
  }
}

TEST_F(SendProtocolTest, TypeSelectsTheBranch) {
  const char* posts[] = {"\"POST\"", "\"\"", "\"anything\""};
  for (const char* type : posts) {
    navigations_.clear();
    Scenario(std::string(kGetScenario) + "function TypeRequest() { return " + type +
             "; }\nfunction Data(p, t, tr, l, pw) { return 'to=' + p + '&text=' + t; }\n"
             "function Request() { return ''; }\n");
    EXPECT_EQ(Operations().SendPiece("1", " a\\nb ", false), 200) << type;
    ASSERT_EQ(navigations_.size(), 1u);
    // Data gets real line breaks; an empty address reloads the one shown.
    EXPECT_EQ(navigations_[0].postData, "to=1&text=a\r\nb") << type;
    EXPECT_EQ(navigations_[0].address, "http://127.0.0.1/shown") << type;
  }
}

TEST_F(SendProtocolTest, FormSendSubmitsAndWaits) {
  Scenario(std::string(kGetScenario) +
           "function TypeRequest() { return 'Form'; }\n"
           "function FormItems(p, t) { return 'FORM=sms,1\\r\\n1=INPUT,text,phone,' + p + "
           "'\\r\\nSUBMIT=1,submit'; }\n");
  EXPECT_EQ(Operations().SendPiece("79", "hi", false), 200);
  ASSERT_EQ(submittedForms_.size(), 1u);
  EXPECT_EQ(submittedForms_[0], "sms,1");
  EXPECT_EQ(formItems_, "FORM=sms,1\r\n1=INPUT,text,phone,79\r\nSUBMIT=1,submit");
  // The address is navigated first; then the settling rounds after the submission.
  EXPECT_EQ(navigations_.size(), 1u);
  EXPECT_EQ(pump_.sleeps, (std::vector<int>{10, 10, 10}));
}

TEST_F(SendProtocolTest, FormWithoutFormLineJudgesNoPageButStillAsksForThePause) {
  Scenario(std::string(kGetScenario) +
           "function TypeRequest() { return 'FORM'; }\n"
           "function Request() { return ''; }\n"
           "function FormItems() { return '1=INPUT,text,a,b'; }\n"
           "function Timeout(r) { return r == -1 ? 7 : 1; }\n");
  EXPECT_EQ(Operations().SendPiece("79", "hi", false), -1);
  EXPECT_TRUE(navigations_.empty());
  EXPECT_TRUE(submittedForms_.empty());
  EXPECT_EQ(state_.pauseCount, 7);
}

TEST_F(SendProtocolTest, FailuresAreReportedWithTheirTag) {
  // A missing Timeout: the box comes after the request and the result stands.
  Scenario(std::string(kGetScenario) + "Timeout = undefined;\n");
  state_.pauseCount = 3;
  EXPECT_EQ(Operations().SendPiece("1", "text", false), 200);
  EXPECT_EQ(state_.pauseCount, 3);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text.rfind("QUORVEL(307) ", 0), 0u) << boxes_.shown[0].text;

  // A Request that throws: no page judged, the box carries the message; not in quiet mode.
  boxes_.shown.clear();
  Scenario(std::string(kGetScenario) + "function Request() { throw new Error('boom'); }\n");
  EXPECT_EQ(Operations().SendPiece("1", "text", false), -1);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_NE(boxes_.shown[0].text.find("boom"), std::string::npos);
  EXPECT_EQ(Operations().SendPiece("1", "text", true), -1);
  EXPECT_EQ(boxes_.shown.size(), 1u);
}

TEST_F(SendProtocolTest, EmptyPieceOrPhoneSendsNothing) {
  Scenario(kGetScenario);
  settings_.resultLogging = true;
  EXPECT_EQ(Operations().SendPiece("1", "", false), -1);
  EXPECT_EQ(Operations().SendPiece("", "text", false), -1);
  EXPECT_EQ(state_.errorText, Cp1251("Отсутствует текст сообщения."));
  EXPECT_TRUE(navigations_.empty());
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
  EXPECT_EQ(Operations().SendPiece("1", "text", false), 0);
  EXPECT_EQ(navigations_[0].referer, "from request");
  EXPECT_EQ(navigations_[0].headers, "");
  EXPECT_EQ(Operations().Verdict(), "from request/top");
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
  EXPECT_EQ(boxes_.shown[0].text, Cp1251("Справка"));

  boxes_.shown.clear();
  Scenario("Help = undefined;");
  Operations().ShowHelp();
  EXPECT_EQ(state_.errorText, Cp1251("Нет информации о файле скрипта: ") + state_.scenarioFile);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, "QUORVEL(223) " + state_.errorText);
}

TEST_F(SendProtocolTest, RunTimeLimitIsArmedOnceAndNotForZero) {
  Scenario(kGetScenario);
  stored_.runTimeLimitSeconds = 0;
  Operations().SendPiece("1", "a", false);
  EXPECT_FALSE(terminateTimer_.Enabled());

  stored_.runTimeLimitSeconds = 30;
  Operations().SendPiece("1", "a", false);
  EXPECT_TRUE(terminateTimer_.Enabled());
  EXPECT_EQ(terminateTimer_.Interval(), 30000);
  int changes = terminateTimer_.intervalChanges;
  Operations().SendPiece("1", "b", false);
  EXPECT_EQ(terminateTimer_.intervalChanges, changes);
}

}  // namespace
}  // namespace quorvel
