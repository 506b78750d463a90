// quorvel-outbox with the real quorvel and the demo gateway, whose journal counts what was
// really accepted: a message queued and sent; each outcome of quorvel's result record and what
// it makes of the message; a message of several pieces whose second piece is refused once; the
// gateway down, then up; two serve processes over one outbox; an Alertmanager body with two
// alerts.

#include <signal.h>

#include <httplib.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/outbox/outbox_test_support.h"
#include "tests/testing/page_faults.h"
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

// A gateway of the test's own on 127.0.0.1, for answers the demo gateway does not give: it
// answers each request as the test's rule says and keeps every text it received and every text
// it accepted, in order.
class TestGateway {
 public:
  enum class Answer { Accept, Refuse, AcceptLate };
  // The answer to a text and, for a refusal, the site's words.
  using Rule = std::function<std::pair<Answer, std::string>(const std::string& text)>;

  explicit TestGateway(Rule rule) : rule_(std::move(rule)) {
    server_.Post("/send", [this](const httplib::Request& request, httplib::Response& response) {
      Handle(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TestGateway() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop();
    thread_.join();
  }
  TestGateway(const TestGateway&) = delete;
  TestGateway& operator=(const TestGateway&) = delete;

  int port() const { return port_; }
  std::vector<std::string> Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> Accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  static std::string Page(const std::string& status) {
    return "<html><body><p id=\"status\" class=\"" + status + "</p></body></html>";
  }

  void Handle(const httplib::Request& request, httplib::Response& response) {
    httplib::Params params;
    httplib::detail::parse_query_text(request.body, params);
    auto field = params.find("text");
    std::string text = field == params.end() ? "" : field->second;
    std::unique_lock lock(mutex_);
    received_.push_back(text);
    auto [answer, words] = rule_(text);
    if (answer == Answer::Refuse) {
      response.set_content(Page("error\">" + words), "text/html; charset=utf-8");
      return;
    }
    // Late: the answer comes after the sender has given up waiting, as from a slow gateway
    // that did take the message.
    if (answer == Answer::AcceptLate &&
        wake_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; })) {
      response.status = 503;
      return;
    }
    accepted_.push_back(text);
    response.set_content(Page("ok\">SMS accepted"), "text/html; charset=utf-8");
  }

  Rule rule_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::string> received_, accepted_;
};

// A scenario for the test's gateway that takes pieces of at most `maxLength` characters.
std::string TestScenario(int port, int maxLength) {
  return "var Gateway = \"http://127.0.0.1:" + std::to_string(port) +
         "\";\n"
         "function Help() { return \"The test's gateway\"; }\n"
         "function MaxLength(transliterate) { return " +
         std::to_string(maxLength) +
         "; }\n"
         "function Request(phone, message, transliterate, login, password) {\n"
         "  return Gateway + \"/send\";\n"
         "}\n"
         "function Referer() { return Gateway + \"/\"; }\n"
         "function Header() { return \"Content-Type: application/x-www-form-urlencoded\"; }\n"
         "function TypeRequest() { return \"POST\"; }\n"
         "function Data(phone, message, transliterate, login, password) {\n"
         "  return \"phone=\" + encodeURIComponent(phone) + \"&text=\" + "
         "encodeURIComponent(message);\n"
         "}\n"
         "function ResultHTML(html) {\n"
         "  if (/<p id=\"status\" class=\"ok\">/.test(html)) return \"OK\";\n"
         "  var error = /<p id=\"status\" class=\"error\">([\\s\\S]*?)<\\/p>/.exec(html);\n"
         "  return error ? error[1] : \"The gateway gave an unexpected page\";\n"
         "}\n"
         "function Timeout(result) { return result == 200 ? 5 : 0; }\n";
}

class OutboxWholeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("home"));
    std::filesystem::create_directories(dir_.File("scenarios"));
    std::filesystem::create_directories(dir_.File("work"));
    StartGateway(0);
    ASSERT_GT(port_, 0);
    std::string text =
        ReadFileBytes(std::string(QUORVEL_SOURCE_DIR) + "/examples/scenarios/demo_post.jss");
    const std::string fixed = "http://127.0.0.1:8765";
    text.replace(text.find(fixed), fixed.size(), "http://127.0.0.1:" + std::to_string(port_));
    WriteFileBytes(dir_.File("scenarios/demo_post.jss"), text);
    ProcessResult stored =
        RunProcess({QUORVEL_BINARY, "-Q", "-S", dir_.File("scenarios")}, Options());
    ASSERT_EQ(stored.exitStatus, 0) << stored.err;
  }

  void StartGateway(int port) {
    std::filesystem::remove(dir_.File("port"));
    gateway_ = std::make_unique<StartedProcess>(
        StartProcess({QUORVEL_GATEWAY_BINARY, "--port", std::to_string(port), "--port-file",
                      dir_.File("port"), "--journal", journal()}));
    ASSERT_TRUE(WaitFor([&] { return !ReadFileBytes(dir_.File("port")).empty(); }, 30));
    port_ = std::stoi(ReadFileBytes(dir_.File("port")));
  }

  void StopGateway() {
    kill(gateway_->Pid(), SIGTERM);
    gateway_->Finish();
    gateway_.reset();
  }

  std::string journal() const { return dir_.File("journal.jsonl"); }
  std::string outbox() const { return dir_.File("outbox"); }

  std::vector<nlohmann::json> Journal() const {
    std::vector<nlohmann::json> entries;
    std::istringstream in(ReadFileBytes(journal()));
    for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }

  // quorvel keeps its settings in this HOME, the scenario folder among them; the outbox and
  // quorvel are started in another folder.
  ProcessOptions Options() const {
    ProcessOptions options;
    options.workingDirectory = dir_.File("work");
    options.env = {{"HOME", dir_.File("home")}, {"QUORVEL_PROGRAM", QUORVEL_BINARY}};
    options.unsetEnv = {"QUORVEL_OUTBOX", "XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY",
                        "QUORVEL_UI"};
    options.timeoutSeconds = 300;
    return options;
  }

  ProcessResult Outbox(std::vector<std::string> args) {
    args.insert(args.begin(), {kOutbox, "--outbox", outbox()});
    return RunProcess(args, Options());
  }

  StartedProcess Serve(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {kOutbox, "serve", "--outbox", outbox()};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartProcess(args, Options());
  }

  static ProcessResult Stop(StartedProcess& process) {
    kill(process.Pid(), SIGTERM);
    return process.Finish();
  }

  size_t Sent() const { return CountFiles(outbox() + "/sent"); }

  TempDir dir_;
  std::unique_ptr<StartedProcess> gateway_;
  int port_ = 0;
};

TEST_F(OutboxWholeTest, QueuedThenSentOnceThroughTheGateway) {
  ProcessResult sent = Outbox({"send", "-J", "demo_post", "79001234567", "Disk", "full"});
  ASSERT_EQ(sent.exitStatus, 0) << sent.err;
  ProcessResult run = Outbox({"run"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  auto entries = Journal();
  ASSERT_EQ(entries.size(), 1u) << run.err;
  EXPECT_EQ(entries[0]["phone"], "79001234567");
  EXPECT_EQ(entries[0]["text"], "Disk full");
  ProcessResult listed = Outbox({"list"});
  EXPECT_THAT(listed.out, HasSubstr(" sent "));
  // Nothing is sent twice: another run finds nothing to do.
  ASSERT_EQ(Outbox({"run"}).exitStatus, 0);
  EXPECT_EQ(Journal().size(), 1u);
}

TEST_F(OutboxWholeTest, EachOutcomeOfTheRecordMakesTheMessageWhatItSays) {
  // A scenario whose gateway is not there: the connection is refused.
  std::string closed =
      ReadFileBytes(std::string(QUORVEL_SOURCE_DIR) + "/examples/scenarios/demo_post.jss");
  const std::string fixed = "http://127.0.0.1:8765";
  closed.replace(closed.find(fixed), fixed.size(),
                 "http://127.0.0.1:" + std::to_string(testing::ClosedPort()));
  WriteFileBytes(dir_.File("scenarios/closed.jss"), closed);
  // A gateway that answers only after quorvel has stopped waiting.
  TestGateway late([](const std::string&) {
    return std::pair{TestGateway::Answer::AcceptLate, std::string()};
  });
  WriteFileBytes(dir_.File("scenarios/late.jss"), TestScenario(late.port(), 160));
  // quorvel's own time limit, stored in a HOME of its own: two seconds after the send.
  std::filesystem::create_directories(dir_.File("home-limit"));
  ProcessOptions limited = Options();
  limited.env["HOME"] = dir_.File("home-limit");
  RunProcess({QUORVEL_BINARY, "-Q", "-W", "2", "-S", dir_.File("scenarios")}, limited);

  struct Case {
    const char* name;
    std::vector<std::string> send;  // -J and the phone
    std::vector<std::string> run;   // the options of run
    bool ownTimeLimit;              // with quorvel's stored time limit
    const char* state;
    bool maybeSent;
    const char* reason;
  } cases[] = {
      {"sent", {"-J", "demo_post", "79001234567"}, {}, false, "sent", false, ""},
      // The demo gateway refuses a phone of four digits, in its own words.
      {"refused",
       {"-J", "demo_post", "1234"},
       {},
       false,
       "queued",
       false,
       "Error: the phone number must be 5 to 15 digits"},
      {"passing",
       {"-J", "closed", "79001234567"},
       {},
       false,
       "queued",
       false,
       "net::ERR_CONNECTION_REFUSED"},
      {"lasting",
       {"-J", "nosuch", "79001234567"},
       {},
       false,
       "failed",
       false,
       "Отсутствует файл скрипта"},
      // The request left and quorvel's time limit ended the run before the answer came.
      {"unknown", {"-J", "late", "79001234567"}, {}, true, "queued", true, ""},
      // No record at all: the outbox's time limit ended quorvel after it started.
      {"cut off",
       {"-J", "late", "79001234567"},
       {"--attempt-time", "4s"},
       false,
       "queued",
       true,
       "no end within 4 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string box = dir_.File(std::string("outbox-") + c.name);
    ProcessOptions options = c.ownTimeLimit ? limited : Options();
    std::vector<std::string> send = {kOutbox, "--outbox", box, "send"};
    send.insert(send.end(), c.send.begin(), c.send.end());
    send.push_back("The outcome of " + std::string(c.name));
    ProcessResult sent = RunProcess(send, options);
    ASSERT_EQ(sent.exitStatus, 0) << sent.err;
    std::vector<std::string> run = {kOutbox, "--outbox", box, "run"};
    run.insert(run.end(), c.run.begin(), c.run.end());
    ProcessResult ran = RunProcess(run, options);
    ASSERT_EQ(ran.exitStatus, 0) << ran.err;
    ProcessResult listed = RunProcess({kOutbox, "--outbox", box, "list", "--json"}, options);
    nlohmann::json all = nlohmann::json::parse(listed.out, nullptr, false);
    ASSERT_TRUE(all.is_array() && all.size() == 1) << listed.out << ran.err;
    const nlohmann::json& m = all[0];
    EXPECT_EQ(m["state"], c.state) << ran.err;
    EXPECT_EQ(m["attempts"], 1);
    EXPECT_EQ(m["may_have_been_sent"], c.maybeSent) << ran.err;
    EXPECT_THAT(m["reason"].get<std::string>(), HasSubstr(c.reason)) << ran.err;
    // A sent message keeps no reason; every other one keeps the record's or the end's.
    EXPECT_EQ(m["reason"].get<std::string>().empty(), std::string(c.state) == "sent")
        << m["reason"];
    // What list shows is the same reason.
    ProcessResult table = RunProcess({kOutbox, "--outbox", box, "list"}, options);
    EXPECT_THAT(table.out, HasSubstr(c.reason));
  }
  EXPECT_EQ(Journal().size(), 1u);  // the demo gateway took the one that was sent
}

TEST_F(OutboxWholeTest, AScriptOutsideTheScenarioFolderNeverRunsAsTheOutbox) {
  // Whatever reaches this server came from a script the outbox should never have run: its
  // Request() would carry the stored login and password there.
  TestGateway trap([](const std::string&) {
    return std::pair{TestGateway::Answer::Accept, std::string()};
  });
  ASSERT_EQ(Outbox({"run"}).exitStatus, 0);  // makes the folders
  // A dot file in the drop folder, which anyone may write to, and a scenario in the folder
  // serve was started in.
  WriteFileBytes(outbox() + "/incoming/.x.jss", TestScenario(trap.port(), 160));
  WriteFileBytes(dir_.File("work/stray.jss"), TestScenario(trap.port(), 160));
  const std::string up = "../../../../../.." + outbox() + "/incoming/.x";

  ProcessResult refused = Outbox({"send", "-J", up, "79001234567", "hi"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_THAT(refused.err, HasSubstr("not a scenario name: \"" + up + "\" (it holds a \"/\")"));
  // The same name in a file written by hand into the drop folder, and in a message already
  // queued before the names were checked.
  const std::string dropped = "20261213T154501-0123456789abcdef";
  const std::string queued = "20261213T154501-fedcba9876543210";
  WriteFileBytes(outbox() + "/incoming/" + dropped,
                 MessageFile(dropped, "incoming", "79001234567", up, "dropped"));
  WriteFileBytes(outbox() + "/queued/" + queued,
                 MessageFile(queued, "queued", "79001234568", up, "queued"));
  // A plain name that only serve's working folder holds.
  ASSERT_EQ(Outbox({"send", "-J", "stray", "79001234569", "stray"}).exitStatus, 0);
  ProcessResult run = Outbox({"run"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  EXPECT_THAT(trap.Received(), ::testing::IsEmpty()) << run.err;
  EXPECT_TRUE(Journal().empty());
  EXPECT_THAT(ReadFileBytes(outbox() + "/damaged/" + dropped + ".reason"),
              HasSubstr("not a scenario name"));
  EXPECT_THAT(run.err, HasSubstr(dropped + " set aside into "));
  nlohmann::json all = nlohmann::json::parse(Outbox({"list", "--json"}).out);
  std::map<std::string, nlohmann::json> byPhone;
  for (const auto& m : all) byPhone[m["phone"]] = m;
  EXPECT_EQ(byPhone["79001234568"]["state"], "failed") << run.err;
  EXPECT_EQ(byPhone["79001234568"]["attempts"], 0);
  EXPECT_THAT(byPhone["79001234568"]["reason"].get<std::string>(),
              HasSubstr("not a scenario name"));
  // quorvel looked for it in the stored scenario folder alone.
  EXPECT_EQ(byPhone["79001234569"]["state"], "failed") << run.err;
  EXPECT_THAT(byPhone["79001234569"]["reason"].get<std::string>(),
              HasSubstr("Отсутствует файл скрипта: " + dir_.File("scenarios/stray.jss")));
}

TEST_F(OutboxWholeTest, APieceTheGatewayAcceptedIsNeverSentAgain) {
  // Three pieces of at most twenty characters; the gateway refuses the second one once.
  bool refused = false;
  TestGateway gateway([&refused](const std::string& text) {
    if (text.starts_with("1> ") && !refused) {
      refused = true;
      return std::pair{TestGateway::Answer::Refuse, std::string("Try the second piece later")};
    }
    return std::pair{TestGateway::Answer::Accept, std::string()};
  });
  WriteFileBytes(dir_.File("scenarios/pieces.jss"), TestScenario(gateway.port(), 20));
  const std::string first(20, 'A'), second(17, 'B'), third = "CCCCC";
  ProcessResult sent =
      Outbox({"send", "-J", "pieces", "-B", "79001234567", first + second + third});
  ASSERT_EQ(sent.exitStatus, 0) << sent.err;
  const std::string id = sent.out.substr(0, sent.out.find(' '));
  ProcessResult run = Outbox({"run"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(gateway.Accepted(), ::testing::ElementsAre(first));

  // The message waits with what is left, and says so beside the text it was given.
  ProcessResult shown = Outbox({"show", id});
  EXPECT_THAT(shown.out, HasSubstr("State: queued\n"));
  EXPECT_THAT(shown.out, HasSubstr("\nNext-Piece: 1\nUnsent: " + second + third + "\n"));
  EXPECT_THAT(shown.out, HasSubstr("Reason: Try the second piece later"));
  EXPECT_THAT(shown.out, HasSubstr("\nText:\n" + first + second + third));

  ASSERT_EQ(Outbox({"retry", id}).exitStatus, 0);
  run = Outbox({"run"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Each piece was accepted exactly once, numbered as if the run had not been interrupted.
  EXPECT_THAT(gateway.Accepted(), ::testing::ElementsAre(first, "1> " + second, "2> " + third));
  EXPECT_THAT(gateway.Received(),
              ::testing::ElementsAre(first, "1> " + second, "1> " + second, "2> " + third));
  shown = Outbox({"show", id});
  EXPECT_THAT(shown.out, HasSubstr("State: sent\n"));
  EXPECT_THAT(shown.out, Not(HasSubstr("Unsent:")));
}

TEST_F(OutboxWholeTest, SentOnceTheGatewayIsBack) {
  int port = port_;
  StopGateway();
  ASSERT_EQ(Outbox({"send", "-J", "demo_post", "79001234567", "after", "the", "outage"}).exitStatus,
            0);
  StartedProcess serve = Serve({"--first-retry", "1s", "--max-retry", "2s"});
  // Two attempts failed while the gateway was down.
  ASSERT_TRUE(WaitFor([&] {
    return Outbox({"list", "--json"}).out.find("\"attempts\": 3") != std::string::npos;
  })) << Stop(serve).err;
  EXPECT_TRUE(Journal().empty());
  StartGateway(port);
  ASSERT_TRUE(WaitFor([&] { return Sent() == 1; })) << Stop(serve).err;
  ProcessResult stopped = Stop(serve);
  EXPECT_EQ(stopped.exitStatus, 0) << stopped.err;
  EXPECT_THAT(stopped.err, HasSubstr("failed, next at"));
  auto entries = Journal();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["text"], "after the outage");
}

TEST_F(OutboxWholeTest, TwoServeProcessesSendTwentyMessagesEachOnce) {
  std::string phones;
  for (int i = 0; i < 20; ++i) phones += (i ? "," : "") + std::to_string(79001000000 + i);
  StartedProcess first = Serve(), second = Serve();
  ProcessResult sent = Outbox({"send", "-J", "demo_post", phones, "storm"});
  ASSERT_EQ(sent.exitStatus, 0) << sent.err;
  ASSERT_TRUE(WaitFor([&] { return Sent() == 20; })) << Stop(first).err << Stop(second).err;
  ProcessResult a = Stop(first), b = Stop(second);
  std::multiset<std::string> accepted;
  for (const auto& entry : Journal()) accepted.insert(entry["phone"].get<std::string>());
  EXPECT_EQ(accepted.size(), 20u);
  EXPECT_EQ(std::set<std::string>(accepted.begin(), accepted.end()).size(), 20u);
  // Both took part.
  EXPECT_THAT(a.err, HasSubstr(": sent"));
  EXPECT_THAT(b.err, HasSubstr(": sent"));
}

TEST_F(OutboxWholeTest, AlertmanagerBodyWithTwoAlertsSendsTwoMessages) {
  WriteFileBytes(dir_.File("listen.conf"),
                 "template = [{status}] {alertname} {instance}: {summary}\n"
                 "[receiver oncall]\nphones = 79001234567\nscenario = demo_post\n");
  StartedProcess listen =
      StartProcess({kOutbox, "listen", "--outbox", outbox(), "127.0.0.1:0", "--config",
                    dir_.File("listen.conf"), "--port-file", dir_.File("listen-port")},
                   Options());
  ASSERT_TRUE(WaitFor([&] { return !ReadFileBytes(dir_.File("listen-port")).empty(); }, 30));
  StartedProcess serve = Serve();
  nlohmann::json body = {{"version", "4"},
                         {"groupKey", "{}:{alertname=\"DiskFull\"}"},
                         {"status", "firing"},
                         {"receiver", "oncall"},
                         {"groupLabels", {{"alertname", "DiskFull"}}},
                         {"commonLabels", {{"alertname", "DiskFull"}}},
                         {"commonAnnotations", nlohmann::json::object()},
                         {"externalURL", "http://alertmanager:9093"},
                         {"alerts",
                          {{{"status", "firing"},
                            {"labels", {{"alertname", "DiskFull"}, {"instance", "db1"}}},
                            {"annotations", {{"summary", "99% used"}}},
                            {"startsAt", "2026-12-13T15:00:00Z"}},
                           {{"status", "resolved"},
                            {"labels", {{"alertname", "DiskFull"}, {"instance", "db2"}}},
                            {"annotations", {{"summary", "80% used"}}},
                            {"startsAt", "2026-12-13T14:00:00Z"}}}}};
  httplib::Client client("127.0.0.1", std::stoi(ReadFileBytes(dir_.File("listen-port"))));
  auto answer = client.Post("/alertmanager", body.dump(), "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200) << answer->body;
  ASSERT_TRUE(WaitFor([&] { return Sent() == 2; })) << Stop(serve).err;
  Stop(serve);
  Stop(listen);
  std::set<std::string> texts;
  for (const auto& entry : Journal()) texts.insert(entry["text"].get<std::string>());
  EXPECT_THAT(texts, ::testing::ElementsAre("[firing] DiskFull db1: 99% used",
                                            "[resolved] DiskFull db2: 80% used"));
}

}  // namespace
}  // namespace quorvel
