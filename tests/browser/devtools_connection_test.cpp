/*
 * Tests the protocol connection over two pipes, with the test playing the browser at the far ends.
 * The test writes the browser's messages, each ended by a NUL byte, and then checks the replies,
 * events, errors and closing that Call, Send, On and the closed handler produce. Each test writes
 * its messages before it calls, so a blocking Call finds them already in the pipe.
 */
#include "browser/devtools/connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>

#include "support/error.h"

namespace quorvel::devtools {
namespace {

// The browser's ends of the two pipes, driven by the test.
class ConnectionTest : public ::testing::Test {
 protected:
  // toProgram carries what the browser writes and toBrowser what the connection writes. The
  // connection gets the read end of the first and the write end of the second, with a 300 ms limit
  // for each command.
  ConnectionTest() {
    int toProgram[2], toBrowser[2];
    EXPECT_EQ(pipe(toProgram), 0);
    EXPECT_EQ(pipe(toBrowser), 0);
    browserWrites_ = toProgram[1];
    browserReads_ = toBrowser[0];
    connection =
        std::make_unique<Connection>(toProgram[0], toBrowser[1], std::chrono::milliseconds(300));
  }
  // The connection goes before the test's own ends. browserWrites_ is -1 once BrowserEnds has
  // closed it, so that end is not closed a second time.
  void TearDown() override {
    connection.reset();
    if (browserWrites_ >= 0) close(browserWrites_);
    close(browserReads_);
  }
  // Each message on the wire ends with a NUL, so a 10-byte JSON text becomes an 11-byte write.
  void BrowserSends(const std::string& json) {
    std::string data = json;
    data.push_back('\0');
    ASSERT_EQ(write(browserWrites_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  // A single read of at most 4096 bytes catches everything written so far only when all of it fits
  // in one read. It gives an empty text on end of file or on failure.
  std::string BrowserReceived() {
    char buffer[4096];
    ssize_t n = read(browserReads_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // Closing the only write end gives the connection end of file on its read end.
  void BrowserEnds() {
    close(browserWrites_);
    browserWrites_ = -1;
  }

  std::unique_ptr<Connection> connection;
  int browserWrites_ = -1;
  int browserReads_ = -1;
};

TEST_F(ConnectionTest, CallReturnsItsReplyAndDispatchesWhatCameBefore) {
  std::vector<std::string> seen;
  connection->On("Page.frameStartedLoading", [&](const Message& m) {
    seen.push_back(m.sessionId + ":" + m.result.value("frameId", ""));
  });
  // Reply 1 answers the asynchronous command, reply 2 the blocking one.
  std::string asyncReply;
  // Send returns at once. Its callback runs only when reply 1 is dispatched, and that happens
  // inside the later blocking Call.
  connection->Send("Page.enable", nullptr, "S",
                   [&](const Message& m) { asyncReply = m.result.dump(); });
  // The event and reply 1 wait in the pipe ahead of reply 2, so Call must dispatch both on its way
  // to its own reply.
  BrowserSends(R"({"method":"Page.frameStartedLoading","params":{"frameId":"F"},"sessionId":"S"})");
  BrowserSends(R"({"id":1,"result":{"a":1}})");
  BrowserSends(R"({"id":2,"result":{"value":5}})");
  nlohmann::json result = connection->Call("Runtime.evaluate", {{"expression", "5"}}, "S");
  EXPECT_EQ(result.value("value", 0), 5);
  EXPECT_EQ(seen, std::vector<std::string>{"S:F"});
  EXPECT_EQ(asyncReply, R"({"a":1})");
  // Ids count from 1 in the order sent, null params are left out, and each command ends with a
  // NUL.
  EXPECT_EQ(
      BrowserReceived(),
      std::string(R"({"id":1,"method":"Page.enable","sessionId":"S"})") + '\0' +
          R"({"id":2,"method":"Runtime.evaluate","params":{"expression":"5"},"sessionId":"S"})" +
          '\0');
}

TEST_F(ConnectionTest, ErrorsSilenceAndEndAreErrorsNotHangs) {
  BrowserSends(R"({"id":1,"error":{"code":-32000,"message":"No such frame"}})");
  try {
    // The error reply with id 1 answers this first call. Its text is the method name, a colon and
    // the browser's message.
    connection->Call("Page.navigate");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Page.navigate: No such frame");
  }
  // No answer at all: bounded by the command time limit.
  EXPECT_THROW(connection->Call("Browser.getVersion"), Error);

  // The handler is registered before the pipe ends. The end is met by both a Call and a Send, yet
  // the handler must run once.
  int closedCalls = 0;
  connection->SetClosedHandler([&] { ++closedCalls; });
  BrowserEnds();
  // Once the pipe has ended, Call throws, Closed turns true and Send refuses as well.
  EXPECT_THROW(connection->Call("Browser.getVersion"), Error);
  EXPECT_TRUE(connection->Closed());
  EXPECT_THROW(connection->Send("Page.enable"), Error);
  EXPECT_EQ(closedCalls, 1);
}

TEST_F(ConnectionTest, EventsArriveThroughTheEventLoop) {
  int events = 0;
  connection->On("Inspector.targetCrashed", [&](const Message&) { ++events; });
  BrowserSends(R"({"method":"Inspector.targetCrashed","params":{}})");
  // No Call runs here, so only the Qt event loop can dispatch the event. The loop turns up to 50
  // times with 10 ms pauses, about half a second at most.
  for (int i = 0; i < 50 && events == 0; ++i) {
    QCoreApplication::processEvents();
    usleep(10000);
  }
  EXPECT_EQ(events, 1);
}

}  // namespace
}  // namespace quorvel::devtools
