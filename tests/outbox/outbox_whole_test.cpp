// quorvel-outbox with the real quorvel and the demo gateway, whose journal counts what was
// really accepted: a message queued and sent; the gateway down, then up; two serve processes
// over one outbox; an Alertmanager body with two alerts.

#include <signal.h>

#include <httplib.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/outbox/outbox_test_support.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using testing::CountFiles;
using ::testing::HasSubstr;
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

class OutboxWholeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("home"));
    std::filesystem::create_directories(dir_.File("scenarios"));
    StartGateway(0);
    ASSERT_GT(port_, 0);
    std::string text =
        ReadFileBytes(std::string(QUORVEL_SOURCE_DIR) + "/examples/scenarios/demo_post.jss");
    const std::string fixed = "http://127.0.0.1:8765";
    text.replace(text.find(fixed), fixed.size(), "http://127.0.0.1:" + std::to_string(port_));
    WriteFileBytes(dir_.File("scenarios/demo_post.jss"), text);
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

  // quorvel finds the scenario in its working folder and keeps its settings in this HOME.
  ProcessOptions Options() const {
    ProcessOptions options;
    options.workingDirectory = dir_.File("scenarios");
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
  EXPECT_THAT(listed.out, HasSubstr("sent"));
  EXPECT_THAT(listed.out, HasSubstr("Сообщение успешно отправлено!"));
  // Nothing is sent twice: another run finds nothing to do.
  ASSERT_EQ(Outbox({"run"}).exitStatus, 0);
  EXPECT_EQ(Journal().size(), 1u);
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
