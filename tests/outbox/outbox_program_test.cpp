// quorvel-outbox as a whole program, with a stand-in for quorvel that answers as a script
// tells it and records every call: sending into the outbox, serve killed at each point of an
// attempt, many writers and two serve processes, failures, a full disk, another user with no
// environment, and the webhook receiver.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "outbox/program_sender.h"
#include "tests/outbox/outbox_test_support.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using testing::CountFiles;
using ::testing::HasSubstr;
using testing::MessageFile;
using ::testing::Not;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFileBytes;
using testing::RunProcess;
using testing::StartedProcess;
using testing::StartProcess;
using testing::TempDir;
using testing::WaitFor;
using testing::WriteFileBytes;

const std::string kOutbox = QUORVEL_OUTBOX_BINARY;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class OutboxProgramTest : public ::testing::Test {
 protected:
  std::string outbox() const { return dir_.File("outbox"); }
  std::string calls() const { return standIn_.File("calls"); }
  std::string accepted() const { return standIn_.File("accepted"); }
  void Script(const std::string& text) { WriteFileBytes(standIn_.File("script"), text); }

  ProcessOptions Options() const {
    ProcessOptions options;
    options.env = {{"QUORVEL_PROGRAM", OUTBOX_STAND_IN}, {"OUTBOX_STAND_IN_DIR", standIn_.path()}};
    options.unsetEnv = {"QUORVEL_OUTBOX"};
    options.timeoutSeconds = 120;
    return options;
  }

  ProcessResult Outbox(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {kOutbox, "--outbox", outbox()});
    ProcessOptions options = Options();
    options.input = input;
    return RunProcess(args, options);
  }

  StartedProcess Serve(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {kOutbox, "serve", "--outbox", outbox()};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartProcess(args, Options());
  }

  static ProcessResult Stop(StartedProcess& process, int signal = SIGTERM) {
    kill(process.Pid(), signal);
    return process.Finish();
  }

  nlohmann::json List() {
    ProcessResult listed = Outbox({"list", "--json"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    return nlohmann::json::parse(listed.out, nullptr, false);
  }

  std::map<std::string, nlohmann::json> ByPhone() {
    std::map<std::string, nlohmann::json> byPhone;
    for (const auto& m : List()) byPhone[m["phone"]] = m;
    return byPhone;
  }

  size_t Sent() const { return CountFiles(outbox() + "/sent"); }

  TempDir dir_, standIn_;
};

TEST_F(OutboxProgramTest, SendQueuesOneMessagePerPhoneAndNeverHalfOne) {
  ProcessResult sent = Outbox(
      {"send", "-J", "demo_post", "-T", "-B", "79001234567, +7900765 43 21", "Привет,", "мир"});
  ASSERT_EQ(sent.exitStatus, 0) << sent.err;
  EXPECT_THAT(sent.out, HasSubstr(" 79001234567\n"));
  EXPECT_THAT(sent.out, HasSubstr(" +79007654321\n"));
  EXPECT_THAT(sent.out, HasSubstr("queued in " + outbox() + " (--outbox)"));
  EXPECT_EQ(CountFiles(outbox() + "/incoming"), 2u);
  WriteFileBytes(dir_.File("text"), "from a file\n");
  EXPECT_EQ(Outbox({"send", "-J", "s", "5551234", "=", dir_.File("text")}).exitStatus, 0);
  EXPECT_EQ(Outbox({"send", "-J", "s", "5551235", "-"}, "from standard input").exitStatus, 0);

  // Every message goes to quorvel with its switches and its text unchanged.
  ASSERT_EQ(Outbox({"run"}).exitStatus, 0);
  std::vector<std::string> lines = Lines(calls());
  std::set<std::string> seen(lines.begin(), lines.end());
  EXPECT_THAT(seen,
              ::testing::ElementsAre(
                  "+79007654321\tПривет, мир\t-T\t-B\t-J\tdemo_post\t+79007654321\t=\t/dev/stdin",
                  "5551234\tfrom a file\\n\t-J\ts\t5551234\t=\t/dev/stdin",
                  "5551235\tfrom standard input\t-J\ts\t5551235\t=\t/dev/stdin",
                  "79001234567\tПривет, мир\t-T\t-B\t-J\tdemo_post\t79001234567\t=\t/dev/stdin"));
  EXPECT_EQ(Sent(), 4u);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  } cases[] = {
      {{"send", "-J", "s", "79001234567", " \\n "}, 1, "the message is empty"},
      {{"send", "-J", "s", "79001234567", "-"}, 1, "the message is empty"},
      {{"send", "-J", "s", "phone", "text"}, 1, "not a phone number: \"phone\""},
      {{"send", "-J", "s", "79001234567", "=", dir_.File("none")},
       1,
       "cannot read the message file"},
      {{"send", "-J", "s", "79001234567"}, 2, "needs a phone and a message"},
      // What could never be sent is refused at once, with the usage line, instead of failing
      // every attempt for a day.
      {{"send", "79001234567", "text"}, 2, "needs a scenario (-J)"},
      {{"send", "-T", "-B", "79001234567", "text"}, 2, "needs a scenario (-J)"},
      {{"send", "-J", "s", "-x", "79001234567", "text"}, 2, "unknown option -x"},
      {{"send", "--frobnicate", "-J", "s", "79001234567", "text"},
       2,
       "unknown option --frobnicate"},
      {{"send", "-J"}, 2, "-J needs a scenario name"},
      {{"send", "-J", "-T", "79001234567", "x"}, 2, "not a scenario name"},
      // A bad phone among good ones is reported; the others are queued and the status is 0,
      // so that a monitoring system does not send them all again.
      {{"send", "-J", "s", "12,79001234567", "partly"}, 0, "not a phone number: \"12\""},
  };
  for (const Case& c : cases) {
    ProcessResult result = Outbox(c.args);
    std::string line = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exitStatus, c.status) << line << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.error)) << line;
    // A usage error shows the usage line; the other errors are one line each.
    if (c.status == 2) {
      EXPECT_THAT(result.err, HasSubstr("Usage: quorvel-outbox COMMAND")) << line;
    } else {
      EXPECT_THAT(result.err, Not(HasSubstr("Usage:"))) << line;
    }
  }
  // Only the one good phone of the last case arrived, and no temporary file stayed behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(outbox() + "/incoming"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 1u);
}

TEST_F(OutboxProgramTest, SendRefusesAMessageOfMorePiecesThanTheCapWithTheReason) {
  // Ten pieces of 160 at most by default: 1,500 characters with -B, a line break as two.
  const std::string fits(1500, 'a');
  const std::string over = std::string(1500, 'a') + "\\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  } cases[] = {
      {{"send", "-J", "s", "-B", "79001234567", fits}, 0, ""},
      {{"send", "-J", "s", "79001234567", over + over}, 0, ""},  // without -B: the first piece
      {{"send", "-J", "s", "-B", "79001234567", over},
       2,
       "not queued: the message has 1502 characters, more than 10 pieces hold (at most 1500 with "
       "-B; --max-pieces 10)\n"},
      {{"send", "-J", "s", "-B", "--max-pieces", "2", "79001234567", std::string(301, 'a')},
       2,
       "more than 2 pieces hold (at most 300 with -B; --max-pieces 2)"},
      {{"send", "-J", "s", "-B", "--max-pieces", "0", "79001234567", "x"},
       2,
       "--max-pieces needs a number from 1 to 1000"},
      {{"send", "-J", "s", "--max-pieces"}, 2, "--max-pieces needs a number"},
  };
  for (const Case& c : cases) {
    ProcessResult result = Outbox(c.args);
    std::string line = ::testing::PrintToString(c.args).substr(0, 120);
    EXPECT_EQ(result.exitStatus, c.status) << line << result.err;
    if (!c.error.empty()) {
      EXPECT_THAT(result.err, HasSubstr(c.error)) << line;
    }
  }
  EXPECT_EQ(CountFiles(outbox() + "/incoming"), 2u);
  // serve takes the cap too, for what was dropped before or by hand.
  ASSERT_EQ(Outbox({"send", "-J", "s", "-B", "79001234568", fits}).exitStatus, 0);
  ProcessResult run = Outbox({"run", "--max-pieces", "9"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("given up: the message has 1500 characters, more than 9 pieces"));
  EXPECT_EQ(Sent(), 1u);
  EXPECT_EQ(CountFiles(outbox() + "/failed"), 2u);
}

TEST_F(OutboxProgramTest, OnlyPlainScenarioNamesAreQueuedAndNoOtherEverRuns) {
  struct Case {
    std::string name, why;
  } cases[] = {
      {"../../../../../../var/spool/quorvel/incoming/.x", "it holds a \"/\""},
      {"/var/spool/quorvel/incoming/.x", "it holds a \"/\""},
      {".x", "it begins with \".\""},
      {"a\nb", "\"a\\nb\" (it holds a blank or a control character)"},
      {"a\x1b[2Jb", "\"a\\x1b[2Jb\" (it holds a blank or a control character)"},
      {"", "it is empty"},
  };
  for (const Case& c : cases) {
    ProcessResult sent = Outbox({"send", "-J", "good", "-J", c.name, "79001234567", "text"});
    EXPECT_EQ(sent.exitStatus, 2) << c.name;
    EXPECT_THAT(sent.err, HasSubstr("quorvel-outbox: not a scenario name: ")) << c.name;
    EXPECT_THAT(sent.err, HasSubstr(c.why)) << c.name;
    EXPECT_EQ(sent.err.find('\x1b'), std::string::npos) << c.name;
  }
  EXPECT_EQ(CountFiles(outbox() + "/incoming"), 0u);
  ASSERT_EQ(Outbox({"send", "-J", "good", "79001234567", "text"}).exitStatus, 0);
  ASSERT_EQ(Outbox({"run", "--first-retry", "1h"}).exitStatus, 0);  // makes the folders

  // Already queued, as by an outbox from before the names were checked: it fails for good and
  // quorvel is never run for it.
  Script("* sent\n");
  const std::string id = "20261213T154501-0123456789abcdef";
  WriteFileBytes(outbox() + "/queued/" + id,
                 MessageFile(id, "queued", "79007654321", "../incoming/.x", "stolen"));
  ProcessResult run = Outbox({"run"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr(id + " 79007654321: failed for good before any attempt: not a "
                                      "scenario name: \"../incoming/.x\""));
  std::vector<std::string> called = Lines(calls());
  ASSERT_EQ(called.size(), 1u);
  EXPECT_THAT(called[0], HasSubstr("\t-J\tgood\t79001234567\t"));
  auto byPhone = ByPhone();
  EXPECT_EQ(byPhone["79007654321"]["state"], "failed");
  EXPECT_EQ(byPhone["79007654321"]["attempts"], 0);

  // Nor does quorvel run when such a message reaches the sender some other way.
  setenv("OUTBOX_STAND_IN_DIR", standIn_.path().c_str(), 1);
  outbox::Message message;
  message.phone = "79007654321";
  message.scenarios = {"/var/spool/quorvel/incoming/.x"};
  message.text = "stolen";
  outbox::AttemptResult result = outbox::ProgramSender(OUTBOX_STAND_IN, 10).Send(message);
  EXPECT_EQ(result.outcome, outbox::Outcome::Lasting);
  EXPECT_THAT(result.reason, HasSubstr("not a scenario name"));
  EXPECT_EQ(Lines(calls()).size(), 1u);
}

TEST_F(OutboxProgramTest, NamesAndTextsReachTheLogAndTheTerminalWrittenOut) {
  // A file name with a line break would forge a line of the log, a reason or a text with escape
  // sequences would drive the terminal that shows it.
  const std::string forged = "20261213T154501-0123456789abcdef 79001234567: attempt 1: sent";
  const std::string escape = "\x1b]0;owned\x07\x1b[2J";
  ASSERT_EQ(Outbox({"run"}).exitStatus, 0);  // makes the folders
  WriteFileBytes(outbox() + "/incoming/x\n" + forged, "junk");
  WriteFileBytes(outbox() + "/incoming/z" + escape, "junk");
  ASSERT_EQ(Outbox({"send", "-J", "s", "79000000001", "red " + escape + " alert"}).exitStatus, 0);
  ASSERT_EQ(Outbox({"send", "-J", "s", "79000000002", "refused"}).exitStatus, 0);
  WriteFileBytes(outbox() + "/queued/y\n" + forged, "junk");
  Script("79000000002 fail the gateway said " + escape + "\n* sent\n");
  ProcessResult run = Outbox({"run"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Every line of the log is one of the outbox's own.
  std::istringstream logged(run.err);
  for (std::string line; std::getline(logged, line);)
    EXPECT_TRUE(line.starts_with("quorvel-outbox: ")) << line;
  // The name set aside from queued/ is told written out; the one in the drop folder is not a
  // message and is not told of at all.
  EXPECT_THAT(run.err, HasSubstr("y\\n" + forged + " set aside into "));
  EXPECT_THAT(run.err, Not(HasSubstr("x\\n")));
  EXPECT_THAT(run.err, HasSubstr("the gateway said \\x1b]0;owned\\x07\\x1b[2J"));
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;

  auto byPhone = ByPhone();
  ProcessResult shown = Outbox({"show", byPhone["79000000001"]["id"]});
  ASSERT_EQ(shown.exitStatus, 0) << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("Text:\nred \\x1b]0;owned\\x07\\x1b[2J alert\n"));
  // list tells of the leftovers in the drop folder by their names written out.
  ProcessResult listed = Outbox({"list"});
  EXPECT_THAT(listed.out, ::testing::ContainsRegex(
                              "z\\\\x1b]0;owned\\\\x07\\\\x1b\\[2J +incoming +unreadable"));
  EXPECT_THAT(listed.out, HasSubstr("the gateway said"));
  for (const ProcessResult& printed : {shown, listed})
    EXPECT_EQ(printed.out.find_first_of("\x1b\x07"), std::string::npos) << printed.out;
  // --json keeps the text exactly, in JSON's own escapes.
  ProcessResult json = Outbox({"show", "--json", byPhone["79000000001"]["id"]});
  EXPECT_EQ(nlohmann::json::parse(json.out)["text"], "red " + escape + " alert");
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
}

TEST_F(OutboxProgramTest, ServeKilledDuringAnAttemptResendsOnlyTheCutAttemptAndMarksIt) {
  // "hang": killed during the attempt; "accept-then-hang": killed after the gateway took it.
  for (std::string action : {"hang", "accept-then-hang"}) {
    SCOPED_TRACE(action);
    std::filesystem::remove_all(outbox());
    std::filesystem::remove(calls());
    std::filesystem::remove(accepted());
    Script("79000000001 " + action + "\n* sent\n");
    ASSERT_EQ(Outbox({"send", "-J", "s", "79000000001", "cut"}).exitStatus, 0);
    StartedProcess serve = Serve();
    ASSERT_TRUE(WaitFor([&] { return Lines(calls()).size() == 1; }));
    // Queued while serve is stuck in the attempt: killed before their attempt.
    ASSERT_EQ(Outbox({"send", "-J", "s", "79000000002,79000000003", "waiting"}).exitStatus, 0);
    ProcessResult killed = Stop(serve, SIGKILL);
    EXPECT_EQ(killed.signal, SIGKILL);

    Script("* sent\n");
    StartedProcess again = Serve();
    ASSERT_TRUE(WaitFor([&] { return Sent() == 3; })) << Stop(again).err;
    ProcessResult stopped = Stop(again);
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.err;
    EXPECT_THAT(stopped.err, HasSubstr("may have been sent"));

    std::multiset<std::string> called, taken;
    for (const std::string& line : Lines(calls())) called.insert(line.substr(0, 11));
    for (const std::string& line : Lines(accepted())) taken.insert(line.substr(0, 11));
    EXPECT_EQ(called.count("79000000001"), 2u);
    EXPECT_EQ(called.count("79000000002"), 1u);
    EXPECT_EQ(called.count("79000000003"), 1u);
    EXPECT_EQ(taken.count("79000000001"), action == "hang" ? 1u : 2u);
    EXPECT_EQ(taken.count("79000000002"), 1u);
    auto byPhone = ByPhone();
    EXPECT_TRUE(byPhone["79000000001"]["may_have_been_sent"]);
    EXPECT_EQ(byPhone["79000000001"]["attempts"], 2);
    EXPECT_FALSE(byPhone["79000000002"]["may_have_been_sent"]);
    EXPECT_EQ(byPhone["79000000002"]["attempts"], 1);
  }
}

TEST_F(OutboxProgramTest, FiveHundredMessagesFromTenWritersGoOutOnceThroughTwoServes) {
  Script("* sent\n");
  std::vector<StartedProcess> writers;
  std::set<std::string> phones;
  for (int writer = 0; writer < 10; ++writer) {
    std::string list;
    for (int i = 0; i < 50; ++i) {
      std::string phone = "79" + std::to_string(100000000 + writer * 1000 + i);
      phones.insert(phone);
      list += (i ? "," : "") + phone;
    }
    writers.push_back(
        StartProcess({kOutbox, "send", "--outbox", outbox(), "-J", "s", list, "storm"}, Options()));
  }
  StartedProcess first = Serve();
  for (auto& writer : writers) {
    ProcessResult result = writer.Finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
  }
  StartedProcess second = Serve();
  ASSERT_TRUE(WaitFor([&] { return Sent() == 500; }, 300)) << Sent();
  Stop(first);
  Stop(second);
  std::multiset<std::string> called;
  for (const std::string& line : Lines(calls())) called.insert(line.substr(0, line.find('\t')));
  EXPECT_EQ(called.size(), 500u);
  EXPECT_EQ(std::set<std::string>(called.begin(), called.end()), phones);
  EXPECT_EQ(CountFiles(outbox() + "/queued") + CountFiles(outbox() + "/sending"), 0u);
}

TEST_F(OutboxProgramTest, RateLimitHoldsInAStorm) {
  Script("* sent\n");
  const std::string storm =
      "79000000001,79000000002,79000000003,79000000004,79000000005,79000000006,79000000007,"
      "79000000008";
  ASSERT_EQ(Outbox({"send", "-J", "busy", storm, "storm"}).exitStatus, 0);
  ASSERT_EQ(Outbox({"send", "-J", "other", "79000000009", "calm"}).exitStatus, 0);
  ASSERT_EQ(Outbox({"run", "--rate", "5"}).exitStatus, 0);
  EXPECT_EQ(Lines(calls()).size(), 6u);
  EXPECT_EQ(Sent(), 6u);
  EXPECT_EQ(CountFiles(outbox() + "/queued"), 3u);
}

TEST_F(OutboxProgramTest, TheResultRecordDecidesEachAttemptNeverTheTexts) {
  // The texts quorvel once showed for a lasting failure no longer decide anything: the same
  // words under another outcome, and other words under "lasting", are taken as the record says.
  Script(
      "79000000001 record lasting Отсутствует файл скрипта: /nowhere/none.jss\n"
      "79000000002 record lasting The scenario cannot encode this text\n"
      "79000000003 record passing Отсутствует файл скрипта: a reworded box\n"
      "79000000004 fail Ошибка: неверный логин или пароль\n"
      "79000000005 record passing QUORVEL(401) The request got no answer: "
      "net::ERR_CONNECTION_REFUSED\n"
      "79000000006 record unknown QUORVEL(495) The page crashed\n"
      "79000000007 exit 1 Segmentation fault\n"
      "79000000008 hang\n"
      "79000000009 signal 9\n"
      "79000000010 raw {\"outcome\": \"sent\"}\n"
      "79000000011 raw not json at all\n"
      "79000000012 sent\n"
      "79000000013 exit 200 Сообщение успешно отправлено!\n");
  struct Expected {
    const char* phone;
    const char* state;
    bool maybeSent;
    const char* reason;
  } expected[] = {
      {"79000000001", "failed", false, "Отсутствует файл скрипта: /nowhere/none.jss"},
      {"79000000002", "failed", false, "The scenario cannot encode this text"},
      {"79000000003", "queued", false, "Отсутствует файл скрипта: a reworded box"},
      {"79000000004", "queued", false, "Ошибка: неверный логин или пароль"},
      {"79000000005", "queued", false, "net::ERR_CONNECTION_REFUSED"},
      {"79000000006", "queued", true, "QUORVEL(495) The page crashed"},
      // No record: an end after quorvel started may have sent the message.
      {"79000000007", "queued", true, "status 1 and no readable result record: Segmentation"},
      {"79000000008", "queued", true, "no end within 1 s"},
      {"79000000009", "queued", true, "quorvel ended by signal 9"},
      {"79000000010", "queued", true, "the result record has no reason"},
      {"79000000011", "queued", true, "the result record is not JSON"},
      {"79000000012", "sent", false, ""},
      // Status 200 is quorvel's own word that the send was accepted, record or not.
      {"79000000013", "sent", false, "status 200 and no readable result record"},
  };
  std::string phones;
  for (const Expected& e : expected) phones += (phones.empty() ? "" : ",") + std::string(e.phone);
  ASSERT_EQ(Outbox({"send", "-J", "s", phones, "text"}).exitStatus, 0);
  ProcessResult run = Outbox({"run", "--attempt-time", "1s"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  auto byPhone = ByPhone();
  for (const Expected& e : expected) {
    const nlohmann::json& m = byPhone[e.phone];
    EXPECT_EQ(m["state"], e.state) << e.phone;
    EXPECT_EQ(m["attempts"], 1) << e.phone;
    EXPECT_EQ(m["may_have_been_sent"], e.maybeSent) << e.phone;
    EXPECT_THAT(m["reason"].get<std::string>(), HasSubstr(e.reason)) << e.phone;
  }
  // Each attempt had a folder of its own for the record, readable by this user only, and
  // none is left behind.
  std::vector<std::string> folders = Lines(standIn_.File("record-folders"));
  EXPECT_EQ(folders.size(), 9u);  // every attempt that left a record
  std::set<std::string> distinct;
  for (const std::string& line : folders) {
    std::string folder = line.substr(0, line.rfind(' '));
    distinct.insert(folder);
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), "0700") << line;
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  }
  EXPECT_EQ(distinct.size(), folders.size());

  // A second run finds nothing due: the failures wait a minute, the others are done.
  ASSERT_EQ(Outbox({"run"}).exitStatus, 0);
  EXPECT_EQ(Lines(calls()).size(), std::size(expected));

  // A quorvel that cannot be run sent nothing: tried again later, not marked.
  ASSERT_EQ(Outbox({"send", "-J", "s", "79000000020", "text"}).exitStatus, 0);
  ProcessOptions missing = Options();
  missing.env["QUORVEL_PROGRAM"] = dir_.File("no-such-program");
  ASSERT_EQ(RunProcess({kOutbox, "--outbox", outbox(), "run"}, missing).exitStatus, 0);
  nlohmann::json notRun = ByPhone()["79000000020"];
  EXPECT_EQ(notRun["state"], "queued");
  EXPECT_EQ(notRun["may_have_been_sent"], false);
  EXPECT_THAT(notRun["reason"].get<std::string>(), HasSubstr("cannot run"));

  // retry puts a failed message back at once; drop removes one; show tells its history.
  std::string failed = byPhone["79000000001"]["id"];
  Script("* sent\n");
  ProcessResult retry = Outbox({"retry", failed.substr(0, 24)});
  EXPECT_EQ(retry.exitStatus, 0) << retry.err;
  EXPECT_EQ(Outbox({"retry", byPhone["79000000012"]["id"]}).exitStatus, 1);
  EXPECT_EQ(Outbox({"drop", byPhone["79000000004"]["id"]}).exitStatus, 0);
  EXPECT_EQ(Outbox({"show", byPhone["79000000004"]["id"]}).exitStatus, 1);
  ASSERT_EQ(Outbox({"run"}).exitStatus, 0);
  ProcessResult shown = Outbox({"show", failed});
  EXPECT_THAT(shown.out, HasSubstr("State: sent\n"));
  EXPECT_THAT(shown.out, HasSubstr("attempt 1 failed for good"));
  EXPECT_THAT(shown.out, HasSubstr("retry asked by"));
  EXPECT_THAT(shown.out, HasSubstr("attempt 2: sent"));
  ProcessResult json = Outbox({"show", "--json", failed});
  EXPECT_EQ(nlohmann::json::parse(json.out)["text"], "text");
  EXPECT_EQ(List().size(), std::size(expected));  // one more, and one dropped
}

TEST_F(OutboxProgramTest, ListNamesItsColumnsAndEachColumnKeepsOneMeaning) {
  Script(
      "79000000001 record passing QUORVEL(401) The request got no answer: "
      "net::ERR_CONNECTION_REFUSED\n"
      "79000000002 sent\n");
  ASSERT_EQ(Outbox({"send", "-J", "s", "79000000001,79000000002", "text"}).exitStatus, 0);
  ASSERT_EQ(Outbox({"run"}).exitStatus, 0);
  ProcessResult listed = Outbox({"list"});
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    rows.emplace_back();
    for (std::string word; words >> word;) rows.back().push_back(word);
  }
  ASSERT_EQ(rows.size(), 3u) << listed.out;
  EXPECT_THAT(rows[0], ::testing::ElementsAre("ID", "STATE", "PHONE", "ATTEMPTS", "CREATED", "NEXT",
                                              "ATTEMPT", "REASON"));
  auto byPhone = ByPhone();
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_GE(rows[i].size(), 6u) << listed.out;
    const nlohmann::json& m = byPhone[rows[i][2]];
    EXPECT_EQ(rows[i][0], m["id"]);
    EXPECT_EQ(rows[i][1], m["state"]);
    EXPECT_EQ(rows[i][3], std::to_string(m["attempts"].get<int>()));
    // The creation time for every message; the next attempt only for one that waits.
    EXPECT_EQ(rows[i][4], m["created"]);
    EXPECT_EQ(rows[i][5], m["state"] == "queued" ? m["next_attempt"].get<std::string>() : "-");
  }
  EXPECT_THAT(listed.out, HasSubstr("net::ERR_CONNECTION_REFUSED"));
  // The JSON keeps its fields and adds what is left to send.
  for (const char* field : {"id", "state", "phone", "scenarios", "as_typed", "all_pieces",
                            "created", "attempts", "next_attempt", "may_have_been_sent", "reason",
                            "history", "text", "next_piece", "unsent"}) {
    EXPECT_TRUE(byPhone["79000000001"].contains(field)) << field;
  }
}

TEST_F(OutboxProgramTest, SendOnAFullDiskFailsWithOneLineAndLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  std::string mountPoint = dir_.File("small");
  mkdir(mountPoint.c_str(), 0700);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  std::string box = mountPoint + "/outbox";
  auto send = [&](const std::string& text) {
    return RunProcess({kOutbox, "send", "--outbox", box, "-J", "s", "79001234567", "=", text},
                      Options());
  };
  WriteFileBytes(dir_.File("small-text"), "short");
  EXPECT_EQ(send(dir_.File("small-text")).exitStatus, 0);
  // Fill the disk, then try a message.
  WriteFileBytes(mountPoint + "/filler", std::string(size_t{60} * 1024, 'x'));
  WriteFileBytes(dir_.File("big-text"), std::string(size_t{40} * 1024, 'y'));
  ProcessResult full = send(dir_.File("big-text"));
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_THAT(full.err, HasSubstr("No space left on device"));
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(box + "/incoming"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 1u);  // the first message, and no part of the second
  umount2(mountPoint.c_str(), MNT_DETACH);
}

TEST_F(OutboxProgramTest, AnotherUserWithNoEnvironmentDropsIntoTheSharedFolderUnseen) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  // The system outbox as the package makes it, owned by a service user that is neither root
  // nor the writer: private folders, and a drop folder that all may write and none may list.
  const std::string service = "65533", writer = "65534";  // the writer is "nobody"
  auto as = [](const std::string& uid, std::vector<std::string> command,
               std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {"env", "-i"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"});
    argv.insert(argv.end(), command.begin(), command.end());
    return RunProcess(argv, ProcessOptions{});
  };
  std::string box = dir_.File("spool");
  chmod(dir_.path().c_str(), 0755);
  chmod(standIn_.path().c_str(), 0777);
  ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
  ASSERT_EQ(chown(box.c_str(), 65533, 65533), 0);
  std::vector<std::string> serviceEnv = {"QUORVEL_PROGRAM=" OUTBOX_STAND_IN,
                                         "OUTBOX_STAND_IN_DIR=" + standIn_.path()};
  ProcessResult made = as(service, {kOutbox, "run", "--outbox", box}, serviceEnv);
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  chmod((box + "/incoming").c_str(), 01733);

  ProcessResult sent =
      as(writer, {kOutbox, "send", "--outbox", box, "-J", "s", "79001234567", "from nobody"});
  ASSERT_EQ(sent.exitStatus, 0) << sent.err;
  EXPECT_NE(as(writer, {"ls", box + "/incoming"}).exitStatus, 0);
  EXPECT_NE(as(writer, {"ls", box + "/queued"}).exitStatus, 0);

  // The service reads the writer's file, takes it into its private part and sends it.
  Script("* sent\n");
  ProcessResult run = as(service, {kOutbox, "run", "--outbox", box}, serviceEnv);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(CountFiles(box + "/sent"), 1u) << run.err;
  EXPECT_EQ(CountFiles(box + "/damaged"), 0u) << run.err;
  EXPECT_THAT(ReadFileBytes(calls()), HasSubstr("from nobody"));
  std::string id = sent.out.substr(0, sent.out.find(' '));
  EXPECT_THAT(ReadFileBytes(box + "/sent/" + id), HasSubstr("queued by nobody"));
}

TEST_F(OutboxProgramTest, WebhookQueuesReadableBodiesAndRefusesOthers) {
  WriteFileBytes(dir_.File("listen.conf"),
                 "template = {status} {alertname}: {summary}\n"
                 "[receiver oncall]\nphones = 79001234567\nscenario = demo_post\n");
  StartedProcess listen = StartProcess(
      {kOutbox, "listen", "--outbox", outbox(), "0", "--config", dir_.File("listen.conf"),
       "--port-file", dir_.File("port"), "--max-body", "4096"},
      Options());
  ASSERT_TRUE(WaitFor([&] { return !ReadFileBytes(dir_.File("port")).empty(); }));
  httplib::Client client("127.0.0.1", std::stoi(ReadFileBytes(dir_.File("port"))));
  nlohmann::json body = {{"version", "4"},
                         {"status", "firing"},
                         {"receiver", "oncall"},
                         {"alerts", {{{"labels", {{"alertname", "Down"}}}}}}};
  struct Case {
    std::string path, body;
    int status;
  } cases[] = {
      {"/alertmanager", "{not json", 400},
      {"/alertmanager", "{\"version\":\"4\",\"receiver\":\"nobody\",\"alerts\":[]}", 400},
      {"/alertmanager", std::string(8192, ' ') + body.dump(), 413},
      {"/other", body.dump(), 404},
  };
  for (const Case& c : cases) {
    auto answer = client.Post(c.path, c.body, "application/json");
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->status, c.status) << c.body.substr(0, 40);
  }
  EXPECT_EQ(CountFiles(outbox() + "/incoming"), 0u);
  auto get = client.Get("/alertmanager");
  ASSERT_TRUE(get);
  EXPECT_GE(get->status, 400);
  auto good = client.Post("/alertmanager", body.dump(), "application/json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200) << good->body;
  EXPECT_EQ(CountFiles(outbox() + "/incoming"), 1u);
  // The outbox gone: the messages cannot be queued, and Alertmanager is told to try again.
  std::filesystem::remove_all(outbox());
  WriteFileBytes(outbox(), "not a folder");
  auto refused = client.Post("/alertmanager", body.dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(Stop(listen).exitStatus, 0);
}

}  // namespace
}  // namespace quorvel
