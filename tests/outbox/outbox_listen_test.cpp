// quorvel-outbox listen against hostile clients on 127.0.0.1: a chunked body and a header flood
// far past the limits (refused, the connection closed, the listener's memory bounded), slow
// clients while a good webhook comes, too many alerts in one body, and the token that a
// listener beyond loopback needs.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/outbox/outbox_test_support.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::CountFiles;
using ::testing::HasSubstr;
using testing::ProcessOptions;
using testing::ReadFileBytes;
using testing::StartedProcess;
using testing::StartProcess;
using ::testing::StartsWith;
using testing::TempDir;
using testing::WaitFor;
using testing::WriteFileBytes;

const std::string kOutbox = QUORVEL_OUTBOX_BINARY;
constexpr size_t kMegabyte = size_t{1024} * 1024;
// Far above what the listener needs (a few MB) and far below what it took when it kept
// whatever a client sent.
constexpr long kMemoryBoundKb = 64L * 1024;

// A kilobyte figure of /proc/PID/status: VmRSS (now) or VmHWM (the most it ever had).
long StatusKb(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool Readable(int fd, int milliseconds) {
  pollfd polled{fd, POLLIN, 0};
  return poll(&polled, 1, milliseconds) > 0;
}

// Everything the server sends until it closes the connection; `closed` tells whether it did
// before `end`.
std::string ReadToEnd(int fd, bool& closed, std::chrono::steady_clock::time_point end) {
  std::string answer;
  closed = false;
  while (std::chrono::steady_clock::now() < end) {
    if (!Readable(fd, 100)) continue;
    char buffer[4096];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      closed = true;
      break;
    }
    answer.append(buffer, static_cast<size_t>(got));
  }
  return answer;
}

// Sends `head`, then `piece` over and over up to `total` bytes, stopping early once the
// server answers or stops taking; gives back how much of it was sent.
size_t Flood(int fd, const std::string& head, const std::string& piece, size_t total) {
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  size_t sent = 0;
  while (sent < total && !Readable(fd, 0)) {
    pollfd polled{fd, POLLOUT, 0};
    if (poll(&polled, 1, 5000) <= 0) break;
    ssize_t wrote = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote < 0 && errno != EAGAIN) break;
    if (wrote > 0) sent += static_cast<size_t>(wrote);
  }
  return sent;
}

nlohmann::json Body(size_t alerts) {
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < alerts; ++i)
    list.push_back({{"labels", {{"alertname", "Down"}, {"instance", "host" + std::to_string(i)}}}});
  return {{"version", "4"}, {"status", "firing"}, {"receiver", "oncall"}, {"alerts", list}};
}

class OutboxListenTest : public ::testing::Test {
 protected:
  std::string outbox() const { return dir_.File("outbox"); }

  // Starts the listener with this configuration on ADDRESS:0 and waits for its port.
  void Start(const std::string& config, const std::string& address = "127.0.0.1") {
    WriteFileBytes(dir_.File("listen.conf"), config);
    ProcessOptions options;
    options.unsetEnv = {"QUORVEL_OUTBOX"};
    listener_.emplace(
        StartProcess({kOutbox, "listen", "--outbox", outbox(), address + ":0", "--config",
                      dir_.File("listen.conf"), "--port-file", dir_.File("port")},
                     options));
    ASSERT_TRUE(WaitFor([&] { return !ReadFileBytes(dir_.File("port")).empty(); }, 30));
    port_ = std::stoi(ReadFileBytes(dir_.File("port")));
  }

  void TearDown() override {
    if (!listener_) return;
    kill(listener_->Pid(), SIGTERM);
    testing::ProcessResult end = listener_->Finish();
    EXPECT_EQ(end.exitStatus, 0) << end.err;
  }

  int pid() const { return listener_->Pid(); }

  httplib::Result PostGood(const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    return client.Post("/alertmanager", headers, Body(1).dump(), "application/json");
  }

  static constexpr const char* kConfig = "[receiver oncall]\nphones = 79001234567\n";
  TempDir dir_;
  std::optional<StartedProcess> listener_;
  int port_ = 0;
};

TEST_F(OutboxListenTest, BodiesAndHeadersPastTheLimitsAreRefusedWithBoundedMemory) {
  ASSERT_NO_FATAL_FAILURE(Start(kConfig));
  struct Case {
    const char* what;
    std::string head, piece;
    const char* status;
  } cases[] = {
      {"a chunked body", "POST /alertmanager HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "100000\r\n" + std::string(kMegabyte, ' ') + "\r\n", "HTTP/1.1 413"},
      {"a header flood", "POST /alertmanager HTTP/1.1\r\nContent-Length: 2\r\n",
       "X-Flood: " + std::string(1000, 'a') + "\r\n", "HTTP/1.1 431"},
      {"one endless header line",
       "POST /alertmanager HTTP/1.1\r\nX-Flood: ", std::string(kMegabyte, 'a'), "HTTP/1.1 431"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    size_t sent = Flood(fd, c.head, c.piece, 50 * kMegabyte);
    bool closed = false;
    std::string answer = ReadToEnd(fd, closed, std::chrono::steady_clock::now() + 10s);
    close(fd);
    EXPECT_THAT(answer, StartsWith(c.status)) << sent << " bytes sent";
    EXPECT_TRUE(closed);
    std::printf("%s: %zu bytes sent, listener VmRSS %ld kB, VmHWM %ld kB\n", c.what, sent,
                StatusKb(pid(), "VmRSS"), StatusKb(pid(), "VmHWM"));
    EXPECT_LT(StatusKb(pid(), "VmHWM"), kMemoryBoundKb);
  }
  EXPECT_EQ(CountFiles(outbox() + "/incoming"), 0u);
  auto good = PostGood();
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200) << good->body;
}

TEST_F(OutboxListenTest, SlowClientsDoNotHoldUpAGoodWebhook) {
  ASSERT_NO_FATAL_FAILURE(Start(kConfig));
  // Each slow client sends a whole, good request, one byte every half second: about 80 s.
  std::string slowRequest = "POST /alertmanager HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                            std::to_string(Body(1).dump().size()) + "\r\n\r\n" + Body(1).dump();
  for (int clients : {8, 200}) {
    SCOPED_TRACE(std::to_string(clients) + " slow clients");
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
      fds.push_back(Connect(port_));
      ASSERT_GE(fds.back(), 0);
    }
    std::atomic<bool> done = false;
    std::atomic<size_t> bytesSent = 0;
    std::thread slow([&] {
      for (size_t at = 0; at < slowRequest.size() && !done; ++at) {
        for (int fd : fds) bytesSent += send(fd, &slowRequest[at], 1, MSG_NOSIGNAL) == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
    // Every slow client has begun its request.
    ASSERT_TRUE(WaitFor([&] { return bytesSent >= static_cast<size_t>(2 * clients); }, 30));
    auto began = std::chrono::steady_clock::now();
    auto good = PostGood();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The slow clients are far from done: the good webhook did not wait for them.
    EXPECT_LT(bytesSent.load(), slowRequest.size() * fds.size() / 2);
    done = true;
    slow.join();
    ASSERT_TRUE(good) << "no answer after " << seconds << " s";
    EXPECT_EQ(good->status, 200) << good->body;
    // Each slow client is cut off within seconds of its start, told why.
    size_t cutOff = 0;
    auto end = std::chrono::steady_clock::now() + 20s;
    for (int fd : fds) {
      bool closed = false;
      cutOff += ReadToEnd(fd, closed, end).starts_with("HTTP/1.1 408") && closed;
      close(fd);
    }
    EXPECT_EQ(cutOff, fds.size());
    std::printf("%d slow clients: the good webhook answered in %.3f s, listener VmHWM %ld kB\n",
                clients, seconds, StatusKb(pid(), "VmHWM"));
  }
}

TEST_F(OutboxListenTest, ABodyThatComesSlowlyIsCutOff) {
  ASSERT_NO_FATAL_FAILURE(Start(kConfig));
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  std::string head = "POST /alertmanager HTTP/1.1\r\nContent-Length: 100\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // A byte every half second would take 50 s; the listener gives the body about one.
  auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end && !Readable(fd, 500)) {
    send(fd, "{", 1, MSG_NOSIGNAL);
  }
  bool closed = false;
  std::string answer = ReadToEnd(fd, closed, std::chrono::steady_clock::now() + 10s);
  close(fd);
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 408"));
  EXPECT_THAT(answer, HasSubstr("the body came too slowly"));
  EXPECT_TRUE(closed);
  EXPECT_EQ(CountFiles(outbox() + "/incoming"), 0u);
}

TEST_F(OutboxListenTest, OneBodyQueuesAtMostMaxAlertsAndMaxMessages) {
  ASSERT_NO_FATAL_FAILURE(
      Start("max-messages = 150\n[receiver oncall]\nphones = 79001234567, 79007654321\n"));
  struct Case {
    size_t alerts;
    int status;
    size_t queued;
  } cases[] = {{101, 413, 0}, {80, 413, 0}, {10000, 413, 0}, {75, 200, 150}};
  httplib::Client client("127.0.0.1", port_);
  for (const Case& c : cases) {
    auto answer = client.Post("/alertmanager", Body(c.alerts).dump(), "application/json");
    ASSERT_TRUE(answer) << c.alerts;
    EXPECT_EQ(answer->status, c.status) << c.alerts << " alerts: " << answer->body.substr(0, 200);
    EXPECT_EQ(CountFiles(outbox() + "/incoming"), c.queued) << c.alerts;
  }
}

TEST_F(OutboxListenTest, BeyondLoopbackOnlyWithTheToken) {
  WriteFileBytes(dir_.File("open.conf"), kConfig);
  ProcessOptions options;
  options.unsetEnv = {"QUORVEL_OUTBOX"};
  options.timeoutSeconds = 30;  // a listener that takes the address runs until then
  testing::ProcessResult refused =
      testing::RunProcess({kOutbox, "listen", "--outbox", outbox(), "0.0.0.0:0", "--config",
                           dir_.File("open.conf"), "--port-file", dir_.File("open.port")},
                          options);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(refused.err, HasSubstr("0.0.0.0 is not a loopback address"));
  EXPECT_THAT(refused.err, HasSubstr("token = "));
  EXPECT_TRUE(ReadFileBytes(dir_.File("open.port")).empty());

  ASSERT_NO_FATAL_FAILURE(Start(std::string("token = s3cret-Token\n") + kConfig, "0.0.0.0"));
  struct Case {
    const char* authorization;
    int status;
  } cases[] = {
      {nullptr, 401},
      {"Bearer wrong", 401},
      {"Bearer s3cret-Toke", 401},
      {"Basic dXNlcjp3cm9uZw==", 401},  // user:wrong
      {"Bearer s3cret-Token", 200},
      {"Basic YWxlcnRtYW5hZ2VyOnMzY3JldC1Ub2tlbg==", 200},  // alertmanager:s3cret-Token
  };
  size_t queued = 0;
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (c.authorization != nullptr) headers.emplace("Authorization", c.authorization);
    auto answer = PostGood(headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << (c.authorization ? c.authorization : "none");
    if (c.status == 401) {
      EXPECT_THAT(answer->get_header_value("WWW-Authenticate"), HasSubstr("Bearer"));
    } else {
      ++queued;
    }
  }
  // The alert is the same each time: the memory lets only the first through.
  EXPECT_EQ(CountFiles(outbox() + "/incoming"), 1u);
  EXPECT_EQ(queued, 2u);
}

}  // namespace
}  // namespace quorvel
