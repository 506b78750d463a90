/*
 * Checks the DevTools protocol helpers as plain functions, with no connection or browser involved.
 * They cover splitting NUL-ended messages out of a buffer, sorting parsed messages into replies,
 * error replies, events and invalid ones, writing commands, and Base64.
 */
#include <gtest/gtest.h>

#include "browser/devtools/protocol.h"

namespace quorvel::devtools {
namespace {

TEST(DevtoolsProtocol, TakesOnlyCompleteMessagesAndKeepsTheTail) {
  // The length is 30 bytes: 8 for the first object, a NUL, 14 for the second, a NUL and 6 of an
  // unfinished third. It is given explicitly because a plain C string would stop at the first NUL.
  std::string buffer("{\"id\":1}\0{\"method\":\"A\"}\0{\"id\":", 30);
  auto messages = TakeCompleteMessages(buffer);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "{\"id\":1}");
  EXPECT_EQ(messages[1], "{\"method\":\"A\"}");
  // The unfinished tail stays in the buffer, so the next chunk of input completes it.
  EXPECT_EQ(buffer, "{\"id\":");
  buffer += std::string("2}\0", 3);
  messages = TakeCompleteMessages(buffer);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "{\"id\":2}");
  EXPECT_TRUE(buffer.empty());
}

TEST(DevtoolsProtocol, ParsesRepliesErrorsAndEvents) {
  Message reply = ParseMessage(R"({"id":7,"result":{"frameId":"F1"},"sessionId":"S"})");
  EXPECT_EQ(reply.kind, Message::Kind::Reply);
  EXPECT_EQ(reply.id, 7);
  EXPECT_EQ(reply.sessionId, "S");
  EXPECT_EQ(reply.result.value("frameId", ""), "F1");
  EXPECT_FALSE(reply.errorMessage);

  Message error = ParseMessage(
      R"({"id":8,"error":{"code":-32000,"message":"Cannot navigate to invalid URL","data":"x"}})");
  EXPECT_EQ(error.kind, Message::Kind::Reply);
  ASSERT_TRUE(error.errorMessage);
  // The error's data field follows its message after a colon and a space.
  EXPECT_EQ(*error.errorMessage, "Cannot navigate to invalid URL: x");

  Message event = ParseMessage(R"({"method":"Page.frameStoppedLoading","params":{"frameId":"F"}})");
  EXPECT_EQ(event.kind, Message::Kind::Event);
  EXPECT_EQ(event.method, "Page.frameStoppedLoading");
  EXPECT_EQ(event.result.value("frameId", ""), "F");

  // An error whose parts are not texts is still an error reply, not an exception.
  for (const char* odd : {R"({"id":9,"error":{"code":1,"message":1,"data":2}})",
                          R"({"id":9,"error":{"message":null}})", R"({"id":9,"error":"x"})"}) {
    Message reply = ParseMessage(odd);
    EXPECT_EQ(reply.kind, Message::Kind::Reply) << odd;
    ASSERT_TRUE(reply.errorMessage) << odd;
    EXPECT_EQ(*reply.errorMessage, "protocol error") << odd;
  }

  // Text that is not JSON, or an object with neither id nor method, yields Invalid rather than a
  // thrown exception.
  EXPECT_EQ(ParseMessage("not json").kind, Message::Kind::Invalid);
  EXPECT_EQ(ParseMessage(R"({"neither":1})").kind, Message::Kind::Invalid);
}

// A lone half of a surrogate pair is replaced instead of failing the parse. A full pair gives one
// four-byte UTF-8 character, and an escaped backslash before u stays literal text.
TEST(DevtoolsProtocol, LoneSurrogatesInPageTextDoNotBreakParsing) {
  struct Case {
    const char* json;
    const char* value;  // UTF-8
  } cases[] = {
      {R"({"method":"E","params":{"t":"a\ud800b"}})",
       "a\xef\xbf\xbd"
       "b"},
      {R"({"method":"E","params":{"t":"\udc00"}})", "\xef\xbf\xbd"},
      {R"({"method":"E","params":{"t":"\ud83d\ude00"}})", "\xf0\x9f\x98\x80"},
      {R"({"method":"E","params":{"t":"\\ud800"}})", "\\ud800"},  // an escaped backslash
  };
  for (const auto& c : cases) {
    Message m = ParseMessage(c.json);
    ASSERT_EQ(m.kind, Message::Kind::Event) << c.json;
    EXPECT_EQ(m.result.value("t", ""), c.value) << c.json;
  }
}

TEST(DevtoolsProtocol, SerializesCommandsWithSession) {
  // An empty session id and null params leave those keys out. Keys always come in the order id,
  // method, params, sessionId.
  EXPECT_EQ(SerializeCommand(3, "Page.enable", nullptr, ""), R"({"id":3,"method":"Page.enable"})");
  EXPECT_EQ(SerializeCommand(4, "Page.navigate", {{"url", "http://a/"}}, "S1"),
            R"({"id":4,"method":"Page.navigate","params":{"url":"http://a/"},"sessionId":"S1"})");
}

TEST(DevtoolsProtocol, Base64RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7));
  // Lengths 0 to 7 cover every remainder modulo 3, so Base64 with no padding, one '=' and two are
  // all met.
  for (size_t n = 0; n < 8; ++n) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes.substr(0, n))), bytes.substr(0, n));
  }
  EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
  EXPECT_EQ(Base64Encode("a=1"), "YT0x");
  // Two input bytes give three characters plus one '=' of padding.
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Decode("YWI="), "ab");
}

}  // namespace
}  // namespace quorvel::devtools
