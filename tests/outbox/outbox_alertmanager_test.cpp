// The webhook receiver under a real Alertmanager from Debian's packages
// (prometheus-alertmanager): Alertmanager without a cluster, its storage in a temporary folder,
// on a free loopback port, with a route that groups by alert name and sends its notifications
// to the listener on another free port; the alerts are posted to Alertmanager's API as
// Prometheus would post them, and the messages the listener queued are read from the outbox.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "outbox/clock.h"
#include "outbox/message.h"
#include "tests/outbox/outbox_test_support.h"
#include "tests/testing/free_ports.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using testing::FreePorts;
using testing::ProcessOptions;
using testing::ReadFileBytes;
using testing::StartedProcess;
using testing::StartProcess;
using testing::TempDir;
using testing::WaitFor;
using testing::WriteFileBytes;

const std::string kOutbox = QUORVEL_OUTBOX_BINARY;
const std::string kAlertmanager = "/usr/bin/prometheus-alertmanager";

// Alertmanager's timing, short enough for a test: the first notification of a group a second
// after its first alert, changes a second apart, and a reminder 12 seconds after the last
// notification. A step of the test takes about four seconds, well inside the reminder's time.
constexpr int kRepeatSeconds = 12;
// How long nothing more may come after a step: three of Alertmanager's group intervals.
constexpr auto kQuiet = std::chrono::seconds(3);

class OutboxAlertmanagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kAlertmanager.c_str(), X_OK) != 0) {
      GTEST_SKIP() << kAlertmanager
                   << " is missing: install the Debian package prometheus-alertmanager "
                      "(scripts/install-deps.sh does)";
    }
    std::vector<int> ports = FreePorts(2);
    alertmanagerPort_ = ports[0];
    listenPort_ = ports[1];
    WriteFileBytes(dir_.File("listen.conf"),
                   "template = [{status}] {alertname} {instance}\n"
                   "group-interval = 1s\n"
                   "[receiver oncall]\nphones = 79001234567\nscenario = demo_post\n");
    WriteFileBytes(dir_.File("alertmanager.yml"),
                   "route:\n"
                   "  receiver: oncall\n"
                   "  group_by: [alertname]\n"
                   "  group_wait: 1s\n"
                   "  group_interval: 1s\n"
                   "  repeat_interval: " +
                       std::to_string(kRepeatSeconds) +
                       "s\n"
                       "receivers:\n"
                       "  - name: oncall\n"
                       "    webhook_configs:\n"
                       "      - url: http://127.0.0.1:" +
                       std::to_string(listenPort_) +
                       "/alertmanager\n"
                       "        send_resolved: true\n");
    std::filesystem::create_directory(dir_.File("storage"));
  }

  std::string outbox() const { return dir_.File("outbox"); }

  StartedProcess StartLogged(const std::string& outputName, std::vector<std::string> argv) {
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", "exec \"$@\" >>\"$0\" 2>&1", dir_.File(outputName)});
    ProcessOptions options;
    options.workingDirectory = dir_.path();
    options.unsetEnv = {"QUORVEL_OUTBOX"};
    return StartProcess(argv, options);
  }

  void StartListener() {
    listener_.emplace(StartLogged("listen.out", {kOutbox, "listen", "--outbox", outbox(),
                                                 "127.0.0.1:" + std::to_string(listenPort_),
                                                 "--config", dir_.File("listen.conf")}));
    httplib::Client client("127.0.0.1", listenPort_);
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(client.Get("/")); }, 30)) << Logs();
  }

  void StopListener() {
    kill(listener_->Pid(), SIGTERM);
    EXPECT_EQ(listener_->Finish().exitStatus, 0) << Logs();
    listener_.reset();
  }

  void StartAlertmanager() {
    alertmanager_.emplace(StartLogged(
        "alertmanager.out", {kAlertmanager, "--config.file=" + dir_.File("alertmanager.yml"),
                             "--storage.path=" + dir_.File("storage"),
                             "--web.listen-address=127.0.0.1:" + std::to_string(alertmanagerPort_),
                             "--cluster.listen-address=", "--log.level=debug"}));
    httplib::Client client("127.0.0.1", alertmanagerPort_);
    ASSERT_TRUE(WaitFor(
        [&] {
          auto ready = client.Get("/-/ready");
          return ready && ready->status == 200;
        },
        60))
        << Logs();
  }

  // Posts one alert of the group HighLoad as Prometheus would: firing until an hour from now,
  // or resolved a second ago.
  void Post(const std::string& instance, outbox::Seconds startsAt, bool resolved) {
    outbox::Seconds now = clock_.Now();
    nlohmann::json alerts =
        nlohmann::json::array({{{"labels", {{"alertname", "HighLoad"}, {"instance", instance}}},
                                {"annotations", {{"summary", "load is high"}}},
                                {"startsAt", outbox::FormatTime(startsAt)},
                                {"endsAt", outbox::FormatTime(resolved ? now - 1 : now + 3600)}}});
    httplib::Client client("127.0.0.1", alertmanagerPort_);
    auto answer = client.Post("/api/v2/alerts", alerts.dump(), "application/json");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
  }

  // The texts of the messages queued so far, sorted.
  std::vector<std::string> Queued() const {
    std::vector<std::string> texts;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(outbox() + "/incoming", failure)) {
      if (entry.path().filename().string()[0] == '.') continue;
      auto message = outbox::ParseMessage(ReadFileBytes(entry.path().string()));
      texts.push_back(message ? message->text : "damaged: " + message.Reason());
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  // Waits until the outbox holds the expected messages, then for a while in which nothing
  // more may come.
  void ExpectQueued(std::vector<std::string> expected, const std::string& step) {
    std::sort(expected.begin(), expected.end());
    WaitFor([&] { return Queued().size() >= expected.size(); }, 30);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(Queued(), expected) << step << "\n" << Logs();
  }

  std::string Logs() const {
    return "--- listen:\n" + ReadFileBytes(dir_.File("listen.out")) + "--- alertmanager:\n" +
           ReadFileBytes(dir_.File("alertmanager.out"));
  }

  TempDir dir_;
  outbox::SystemClock clock_;
  int alertmanagerPort_ = 0;
  int listenPort_ = 0;
  std::optional<StartedProcess> alertmanager_;
  std::optional<StartedProcess> listener_;
};

TEST_F(OutboxAlertmanagerTest, EachChangeOfAGroupIsOneMessageAndAReminderOneMore) {
  StartListener();
  StartAlertmanager();
  if (HasFatalFailure()) return;
  const outbox::Seconds web1Start = clock_.Now() - 60;
  Post("web1", web1Start, false);
  ExpectQueued({"[firing] HighLoad web1"}, "web1 fired");

  // The group's next notification carries web1 again beside web2.
  Post("web2", clock_.Now() - 30, false);
  ExpectQueued({"[firing] HighLoad web1", "[firing] HighLoad web2"}, "web2 joined");

  // What the listener remembers outlives it.
  StopListener();
  StartListener();
  if (HasFatalFailure()) return;
  Post("web1", web1Start, true);
  ExpectQueued({"[firing] HighLoad web1", "[firing] HighLoad web2", "[resolved] HighLoad web1"},
               "web1 resolved");

  // Nothing changes any more: after its repeat_interval Alertmanager reminds of the group, whose
  // one firing alert is web2.
  ASSERT_TRUE(WaitFor([&] { return Queued().size() >= 4; }, kRepeatSeconds + 30)) << Logs();
  ExpectQueued({"[firing] HighLoad web1", "[firing] HighLoad web2", "[resolved] HighLoad web1",
                "[firing] HighLoad web2"},
               "the reminder");
}

}  // namespace
}  // namespace quorvel
