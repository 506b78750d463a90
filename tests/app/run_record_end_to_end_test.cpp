// Whole runs of the built program read as a caller reads them: the result record that
// QUORVEL_RESULT_FILE asks for, the conventional exit statuses of QUORVEL_EXIT_STATUS, the
// rest of a long message named and resumed with QUORVEL_FIRST_PIECE.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/base/text_utils.h"
#include "tests/testing/page_faults.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/program_site_test.h"
#include "tests/testing/scenarios.h"

namespace quorvel {
namespace {

using nlohmann::json;
using quorvel::testing::ProcessOptions;
using quorvel::testing::ProcessResult;
using ::testing::HasSubstr;

const std::string kJudging = testing::GetScenario{}.Text();
const std::string kAcceptingAll = testing::GetScenario{.judged = false}.Text();

class RunRecordEndToEndTest : public testing::ProgramSiteTest {
 protected:
  RunRecordEndToEndTest() {
    site_.Serve("/send", "<html><body>SMS accepted</body></html>");
    site_.Serve("/refuse", "<html><body>no</body></html>");
    site_.Handle("/crash", [this](const httplib::Request&, httplib::Response& response) {
      testing::KillRenderers(dir_.File("tmp"));
      response.set_content("<html><body>accepted</body></html>", "text/html");
    });
    site_.ServeNeverEnding("/hang");
  }

  // Runs with the record asked for (and the statuses a shell expects, when asked) and reads the
  // record back.
  json RunForRecord(std::vector<std::string> args, ProcessResult* result = nullptr,
                    bool conventional = false) {
    ProcessOptions options = Options();
    std::filesystem::remove(RecordPath());
    options.env["QUORVEL_RESULT_FILE"] = RecordPath();
    if (conventional) options.env["QUORVEL_EXIT_STATUS"] = "conventional";
    ProcessResult run = Run(std::move(args), options);
    if (result != nullptr) *result = run;
    std::string text = testing::ReadFileBytes(RecordPath());
    json record = json::parse(text, nullptr, false);
    EXPECT_FALSE(record.is_discarded()) << text << "\n" << run.err;
    if (record.is_discarded()) return json::object();
    // The status as the shell sees it.
    EXPECT_EQ(record.value("status", -1000), run.exitStatus);
    struct stat info {};
    EXPECT_EQ(stat(RecordPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    return record;
  }
  std::string RecordPath() const { return dir_.File("record.json"); }

  std::vector<std::string> TextsSent() {
    std::vector<std::string> texts;
    for (const testing::RecordedRequest& r : site_.RequestsTo("/send")) {
      httplib::Params params;
      httplib::detail::parse_query_text(r.target.substr(r.target.find('?') + 1), params);
      auto it = params.find("text");
      texts.push_back(it == params.end() ? "" : it->second);
    }
    return texts;
  }
};

// The record a terminating signal left, checked as RunForRecord checks a run's record.
json SignalRecord(const std::string& path, const ProcessResult& run, int signal) {
  EXPECT_EQ(run.exitStatus, 128 + signal) << "signal " << run.signal << ": " << run.err;
  std::string text = testing::ReadFileBytes(path);
  json record = json::parse(text, nullptr, false);
  EXPECT_FALSE(record.is_discarded()) << "record: " << text << "\n" << run.err;
  if (record.is_discarded()) return json::object();
  EXPECT_EQ(record.value("status", -1), 128 + signal);
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  return record;
}

// Each outcome of a piece, with the record's piece and the run's exit status both ways.
TEST_F(RunRecordEndToEndTest, EachOutcomeIsRecordedWithItsPieceAndStatus) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/";
  struct Case {
    std::string outcome;
    std::string scenario;
    std::string message;
    int partStatus;
    int conventionalStatus;
    std::string verdict;
    json tag;
    json httpStatus;
  } cases[] = {
      {"sent", kJudging, "text", 200, 0, "OK", nullptr, 200},
      {"refused", ReplaceAll(kJudging, "/send?", "/refuse?"), "text", 0, 1, "refused", nullptr,
       200},
      {"passing", ReplaceAll(kAcceptingAll, "SITE/", closed), "text", 255, 75, "", 401, nullptr},
      {"lasting", kJudging, "", 255, 2, "", nullptr, nullptr},
      // The page crashes while it loads: the browser's failure is the reason; whether the
      // answer's status came before is the browser's race, so it is not compared.
      {"unknown", ReplaceAll(kJudging, "/send?", "/crash?"), "text", 255, 3, "", 393, "any"},
  };
  for (const Case& c : cases) {
    Scenario("op", c.scenario);
    std::vector<std::string> args = {"-Q", "-J", "op", "79001"};
    if (!c.message.empty()) args.push_back(c.message);
    ProcessResult run;
    json record = RunForRecord(args, &run);
    EXPECT_EQ(run.exitStatus, c.partStatus) << c.outcome;
    EXPECT_EQ(record.value("outcome", ""), c.outcome) << record.dump();
    EXPECT_EQ(record.value("scenario", ""), "op");
    EXPECT_EQ(record.value("phone", ""), "79001");
    ASSERT_EQ(record["pieces"].size(), 1u) << record.dump();
    const json& piece = record["pieces"][0];
    EXPECT_EQ(piece["number"], 0);
    EXPECT_EQ(piece["scenario"], "op");
    EXPECT_EQ(piece["text"], c.message);
    EXPECT_EQ(piece["sent"], c.outcome == "sent") << record.dump();
    EXPECT_EQ(piece["outcome"], c.outcome) << record.dump();
    EXPECT_EQ(piece["verdict"], c.verdict) << record.dump();
    EXPECT_EQ(piece["tag"], c.tag) << record.dump();
    if (c.httpStatus != "any") {
      EXPECT_EQ(piece["httpStatus"], c.httpStatus) << record.dump();
    }
    EXPECT_EQ(piece["reason"], record["reason"]);
    EXPECT_EQ(piece["reason"].get<std::string>().empty(), c.outcome == "sent") << record.dump();

    json conventional = RunForRecord(args, &run, true);
    EXPECT_EQ(run.exitStatus, c.conventionalStatus) << c.outcome << ": " << run.err;
    EXPECT_EQ(conventional.value("outcome", ""), c.outcome);
  }
}

// Every way a run ends writes the record, with the outcome a caller acts on.
TEST_F(RunRecordEndToEndTest, EveryWayARunEndsWritesTheRecord) {
  Scenario("op", kJudging);
  Scenario("slow", ReplaceAll(kJudging, "/send?", "/hang?"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string outcome;
    int conventionalStatus;
    std::string reason;  // a part of it
  } cases[] = {
      {"usage text", {"-Q"}, "lasting", 2, "usage"},
      {"no phone", {"-J", "op"}, "lasting", 2, "Отсутствует номера телефона"},
      {"missing message file",
       {"-J", "op", "79001", "=", dir_.File("none.txt")},
       "lasting",
       2,
       "Не существует файл: "},
      {"missing scenario",
       {"-J", "nothere", "79001", "text"},
       "lasting",
       2,
       "Отсутствует файл скрипта: "},
      {"no scenario named", {"79001", "text"}, "lasting", 2, "Неверная команда"},
      {"time limit",
       {"-W", "3", "-J", "slow", "79001", "text"},
       "unknown",
       3,
       "Автоматическое завершение программы после 3 сек."},
      {"sent", {"-J", "op", "79001", "text"}, "sent", 0, ""},
  };
  for (const Case& c : cases) {
    ProcessResult run;
    json record = RunForRecord(c.args, &run, true);
    EXPECT_EQ(record.value("outcome", ""), c.outcome) << c.name << ": " << record.dump();
    EXPECT_EQ(run.exitStatus, c.conventionalStatus) << c.name << ": " << run.err;
    EXPECT_THAT(record.value("reason", "?"), HasSubstr(c.reason)) << c.name;
  }
}

// Without -B the first piece goes and the rest is named; the record holds the rest, and a run
// with -B and QUORVEL_FIRST_PIECE sends it as the pieces of one whole run would have been.
TEST_F(RunRecordEndToEndTest, TheRestOfALongMessageIsNamedAndResumedWithItsNumbers) {
  Scenario("op", ReplaceAll(kJudging, "return 160;", "return 25;"));
  const std::string message = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX";
  ProcessResult first;
  json record = RunForRecord({"-T", "-J", "op", "79001", message}, &first);
  EXPECT_EQ(first.exitStatus, 200) << first.err;
  EXPECT_THAT(first.err, HasSubstr("35 characters of the message were not sent; -B sends them.\n"));
  EXPECT_EQ(record.value("unsent", ""), message.substr(25));
  EXPECT_EQ(record.value("nextPieceNumber", -1), 1);
  // Quiet mode says nothing; the record still holds the rest.
  ProcessResult quiet = Run({"-Q", "-T", "-J", "op", "79001", message});
  EXPECT_EQ(quiet.err, "");

  ProcessOptions options = Options();
  options.env["QUORVEL_FIRST_PIECE"] = "1";
  options.env["QUORVEL_RESULT_FILE"] = RecordPath();
  ProcessResult rest = Run({"-T", "-B", "-J", "op", "79001", message.substr(25)}, options);
  EXPECT_EQ(rest.exitStatus, 200) << rest.err;
  json resumed = json::parse(testing::ReadFileBytes(RecordPath()), nullptr, false);
  EXPECT_EQ(resumed.value("unsent", "?"), "");
  EXPECT_EQ(resumed.value("nextPieceNumber", -1), 3);
  ASSERT_EQ(resumed["pieces"].size(), 2u);
  EXPECT_EQ(resumed["pieces"][0]["number"], 1);
  EXPECT_EQ(resumed["pieces"][1]["number"], 2);

  // The same texts as one run with -B.
  std::vector<std::string> resumedTexts = TextsSent();
  site_.ClearRequests();
  Run({"-T", "-B", "-J", "op", "79001", message});
  std::vector<std::string> whole = TextsSent();
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(resumedTexts, (std::vector<std::string>{whole[0], whole[0], whole[1], whole[2]}));
}

// A run that SIGTERM ends while the gateway holds the second piece's request leaves the record:
// the first piece sent, the second unknown, and the rest from the second on, so that the caller
// resends the piece that may have arrived and never the one the gateway accepted.
TEST_F(RunRecordEndToEndTest, ASignalDuringAPieceLeavesItUnknownAndUnsent) {
  std::atomic<int> received{0};
  std::atomic<bool> holdSecond{true};
  site_.Handle("/gate", [&](const httplib::Request&, httplib::Response& response) {
    if (++received == 2 && holdSecond) site_.WaitUntilStopping(120000);
    response.set_content("<html><body>SMS accepted</body></html>", "text/html");
  });
  testing::GetScenario gateway{.maxLength = 25};
  gateway.request = ReplaceAll(gateway.request, "/send?", "/gate?");
  Scenario("gw", gateway.Text());
  const std::string message = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX";
  ProcessOptions options = Options();
  options.env["QUORVEL_RESULT_FILE"] = RecordPath();
  testing::StartedProcess started = testing::StartProcess(
      {QUORVEL_BINARY, "-Q", "-T", "-B", "-J", "gw", "79001", message}, options);
  for (int i = 0; i < 6000 && site_.RequestsTo("/gate").size() < 2; ++i) usleep(10000);
  ASSERT_EQ(site_.RequestsTo("/gate").size(), 2u);
  // As the outbox ends an attempt: the whole process group.
  kill(-started.Pid(), SIGTERM);
  ProcessResult ended = started.Finish();

  std::vector<std::string> texts;
  for (const testing::RecordedRequest& r : site_.RequestsTo("/gate")) {
    httplib::Params params;
    httplib::detail::parse_query_text(r.target.substr(r.target.find('?') + 1), params);
    texts.push_back(params.find("text")->second);
  }
  json record = SignalRecord(RecordPath(), ended, SIGTERM);
  EXPECT_EQ(record.value("outcome", ""), "unknown") << record.dump();
  EXPECT_EQ(record.value("reason", ""), "QUORVEL(143) The run was ended by signal 15 (SIGTERM).");
  EXPECT_EQ(record.value("scenario", ""), "gw");
  EXPECT_EQ(record.value("phone", ""), "79001");
  ASSERT_EQ(record["pieces"].size(), 2u) << record.dump();
  const json& first = record["pieces"][0];
  EXPECT_EQ(first["number"], 0);
  EXPECT_EQ(first["text"], texts[0]);
  EXPECT_EQ(first["outcome"], "sent");
  EXPECT_EQ(first["sent"], true);
  const json& held = record["pieces"][1];
  EXPECT_EQ(held["number"], 1);
  EXPECT_EQ(held["text"], texts[1]);
  EXPECT_EQ(held["outcome"], "unknown");
  EXPECT_EQ(held["sent"], false);
  EXPECT_EQ(held["tag"], 143);
  EXPECT_EQ(held["httpStatus"], nullptr);
  // The rest begins with the held piece (its prefix "1> " aside) and holds nothing of the first.
  const std::string unsent = record.value("unsent", "");
  EXPECT_EQ(unsent, message.substr(texts[0].size()));
  EXPECT_TRUE(unsent.starts_with(texts[1].substr(3))) << unsent;
  EXPECT_EQ(record.value("nextPieceNumber", -1), 1);

  // Resent as the record says, the held piece goes again, as it went the first time, and the
  // accepted one does not.
  holdSecond = false;
  site_.ClearRequests();
  options.env["QUORVEL_FIRST_PIECE"] = std::to_string(record.value("nextPieceNumber", -1));
  ProcessResult resumed = Run({"-Q", "-T", "-B", "-J", "gw", "79001", unsent}, options);
  EXPECT_EQ(resumed.exitStatus, 200) << resumed.err;
  std::vector<std::string> resent;
  for (const testing::RecordedRequest& r : site_.RequestsTo("/gate")) {
    httplib::Params params;
    httplib::detail::parse_query_text(r.target.substr(r.target.find('?') + 1), params);
    resent.push_back(params.find("text")->second);
  }
  ASSERT_FALSE(resent.empty());
  EXPECT_EQ(resent[0], texts[1]);
  EXPECT_THAT(resent, ::testing::Not(::testing::Contains(texts[0])));
}

// A signal before any request left leaves the record too: nothing tried, the whole message to
// send, from the number the run was to begin with. The scenario never answers MaxLength, which
// is asked before the browser starts; the log's "File Script: " says the run got there.
TEST_F(RunRecordEndToEndTest, ASignalBeforeAnyRequestLeftLeavesTheWholeMessage) {
  Scenario("stuck", ReplaceAll(kJudging, "function MaxLength(translit) { return 160; }",
                               "function MaxLength(translit) { for (;;) {} }"));
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    std::filesystem::remove(RecordPath());
    std::filesystem::remove(dir_.File("run.log"));
    ProcessOptions options = Options();
    options.env["QUORVEL_RESULT_FILE"] = RecordPath();
    options.env["QUORVEL_FIRST_PIECE"] = "2";
    testing::StartedProcess started =
        testing::StartProcess({QUORVEL_BINARY, "-Q", "-T", "-B", "-D", "-LF", dir_.File("run.log"),
                               "-J", "stuck", "79001", "line one, line two"},
                              options);
    for (int i = 0; i < 3000; ++i) {
      if (testing::ReadFileBytes(dir_.File("run.log")).find("File Script: ") != std::string::npos) {
        break;
      }
      usleep(10000);
    }
    ASSERT_THAT(testing::ReadFileBytes(dir_.File("run.log")), HasSubstr("File Script: "));
    kill(started.Pid(), signal);
    ProcessResult ended = started.Finish();
    json record = SignalRecord(RecordPath(), ended, signal);
    EXPECT_EQ(record.value("outcome", ""), "passing") << record.dump();
    EXPECT_THAT(record.value("reason", ""), HasSubstr("QUORVEL(143) The run was ended by signal " +
                                                      std::to_string(signal) + " (SIG"));
    EXPECT_EQ(record.value("scenario", ""), "stuck");
    EXPECT_EQ(record.value("phone", ""), "79001");
    EXPECT_EQ(record["pieces"], json::array());
    // The message as the run holds it: each word of the command line followed by a space.
    EXPECT_EQ(record.value("unsent", ""), "line one, line two ");
    EXPECT_EQ(record.value("nextPieceNumber", -1), 2);
  }
}

// A piece counts as sent in the record as soon as it is judged, not after the pause the
// scenario asks for: a signal in the pause leaves the rest from the next piece on.
TEST_F(RunRecordEndToEndTest, ASignalInThePauseAfterASentPieceLeavesTheRestOnly) {
  testing::GetScenario pausing{.maxLength = 25};
  Scenario("slow", ReplaceAll(pausing.Text(), "function Timeout(result) { return 0; }",
                              "function Timeout(result) { return 1000; }"));
  const std::string message = "abcdefghijklmnopqrstuvwxyz0123456789";
  ProcessOptions options = Options();
  options.env["QUORVEL_RESULT_FILE"] = RecordPath();
  testing::StartedProcess started =
      testing::StartProcess({QUORVEL_BINARY, "-Q", "-T", "-B", "-D", "-LF", dir_.File("run.log"),
                             "-J", "slow", "79001", message},
                            options);
  // The log's "TimeOut: " is the send's last word before the run takes its outcome; the pause
  // that follows lasts a minute.
  for (int i = 0; i < 6000; ++i) {
    if (testing::ReadFileBytes(dir_.File("run.log")).find("TimeOut: ") != std::string::npos) {
      break;
    }
    usleep(10000);
  }
  ASSERT_THAT(testing::ReadFileBytes(dir_.File("run.log")), HasSubstr("TimeOut: 1000"));
  // The record is refreshed right after that word; the pause leaves a minute for the signal.
  usleep(1500000);
  kill(-started.Pid(), SIGTERM);
  ProcessResult ended = started.Finish();
  ASSERT_EQ(TextsSent().size(), 1u);
  json record = SignalRecord(RecordPath(), ended, SIGTERM);
  EXPECT_EQ(record.value("outcome", ""), "passing") << record.dump();
  ASSERT_EQ(record["pieces"].size(), 1u) << record.dump();
  EXPECT_EQ(record["pieces"][0]["outcome"], "sent");
  EXPECT_EQ(record["pieces"][0]["text"], TextsSent()[0]);
  EXPECT_EQ(record.value("unsent", ""), message.substr(TextsSent()[0].size()));
  EXPECT_EQ(record.value("nextPieceNumber", -1), 1);
}

}  // namespace
}  // namespace quorvel
