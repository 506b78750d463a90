// The listener's HTTP as bytes: requests read whole or refused with the right status, fed at
// once and a byte at a time; the token in the ways a client sends it; the addresses that are
// this machine only; and what one webhook body may bring.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "outbox/listen_http.h"
#include "outbox/listen_server.h"
#include "outbox/webhook.h"

namespace quorvel::outbox {
namespace {

using State = HttpRequestReader::State;

// Tight limits let each case cross a limit with a few bytes. A body of 16 takes two 8-byte chunks
// exactly, while Content-Length 17 is refused with 413. A header line of "X: " plus 40 letters is
// past the 40-byte line limit. A fifth header line is past the count of 4. A request target of 100
// letters is past the 64-byte request line.
HttpLimits SmallLimits() {
  HttpLimits limits;
  limits.requestLine = 64;
  limits.headerLine = 40;
  limits.headerCount = 4;
  limits.headerBytes = 100;
  limits.body = 16;
  return limits;
}

// A status of 0 means the request must be read whole with this body; any other status is the
// failure status expected, and the body is then not checked.
struct ReadCase {
  const char* what;
  std::string bytes;
  int status;        // 0: read whole
  std::string body;  // when read whole
};

// Chunked sizes are hex. In "chunked past the limit", 8 plus 9 makes 17, past the 16-byte body, so
// the refusal comes at the size line before any data. The seven-digit size is a number but over
// the limit (413); the nine-digit one is refused as no number (400). Trailing bytes after a
// complete request must leave the result complete with the first body.
const ReadCase kReadCases[] = {
    {"content-length", "POST /alertmanager HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
     0, "hello"},
    {"bare line feeds", "POST /a HTTP/1.0\nContent-Length: 2\n\nhi", 0, "hi"},
    {"no body", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", 0, ""},
    {"bytes after the request are not read",
     "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET / HTTP/1.1\r\n", 0, "hi"},
    {"chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 0,
     "hello"},
    {"chunked, extensions and trailers, to the limit",
     "POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n8;x=y\r\n01234567\r\n"
     "8\r\n89abcdef\r\n0\r\nTrailer: t\r\n\r\n",
     0, "0123456789abcdef"},
    {"chunked past the limit",
     "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n01234567\r\n9\r\n", 413, ""},
    {"chunked, one huge chunk", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffff\r\n",
     413, ""},
    {"content-length past the limit", "POST /a HTTP/1.1\r\nContent-Length: 17\r\n\r\n", 413, ""},
    {"a chunk size too long for a number",
     "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\n", 400, ""},
    {"a chunk size that is no number",
     "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, ""},
    {"a negative chunk size", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n", 400,
     ""},
    {"a chunk longer than its size",
     "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 400, ""},
    {"a chunk size line without end",
     "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(2000, '0'), 400, ""},
    {"content-length and chunked",
     "POST /a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400, ""},
    {"two content-lengths", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
     400, ""},
    {"a content-length that is no number", "POST /a HTTP/1.1\r\nContent-Length: -3\r\n\r\n", 400,
     ""},
    {"another transfer coding", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501,
     ""},
    {"a body without a length", "POST /a HTTP/1.1\r\nHost: x\r\n\r\n{}", 411, ""},
    {"a header line too long", "GET /a HTTP/1.1\r\nX: " + std::string(40, 'a') + "\r\n\r\n", 431,
     ""},
    {"a header line without end", "GET /a HTTP/1.1\r\nX: " + std::string(100000, 'a'), 431, ""},
    {"too many header lines", "GET /a HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n",
     431, ""},
    {"header lines too long together",
     "GET /a HTTP/1.1\r\nA: " + std::string(30, 'a') + "\r\nB: " + std::string(30, 'b') +
         "\r\nC: " + std::string(30, 'c') + "\r\n\r\n",
     431, ""},
    {"too many trailer lines",
     "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n",
     431, ""},
    {"a request line too long", "GET /" + std::string(100, 'a') + " HTTP/1.1\r\n\r\n", 414, ""},
    {"not a request line", "hello\r\n\r\n", 400, ""},
    {"a request line with a blank too many", "GET /a b HTTP/1.1\r\n\r\n", 400, ""},
    {"another protocol", "GET /a HTTP/2.0\r\n\r\n", 505, ""},
    {"a header line without a colon", "GET /a HTTP/1.1\r\nnothing\r\n\r\n", 400, ""},
    {"a folded header line", "GET /a HTTP/1.1\r\nA: 1\r\n  2\r\n\r\n", 400, ""},
    {"a name with a blank", "GET /a HTTP/1.1\r\nContent-Length : 2\r\n\r\nhi", 400, ""},
};

// Each case runs whole and then one byte per Feed, so the outcome must not depend on how the bytes
// are split. In the byte-at-a-time run, only the last Feed's state is kept. Feed must therefore go
// on returning kComplete or kFailed once reached, even as more bytes arrive.
TEST(OutboxListenHttpTest, ReadsRequestsWithinTheLimitsAndRefusesTheRest) {
  for (const ReadCase& c : kReadCases) {
    for (bool byteByByte : {false, true}) {
      HttpRequestReader reader(SmallLimits());
      State state = State::kNeedMore;
      if (byteByByte) {
        for (char byte : c.bytes) state = reader.Feed(std::string_view(&byte, 1));
      } else {
        state = reader.Feed(c.bytes);
      }
      SCOPED_TRACE(std::string(c.what) + (byteByByte ? ", a byte at a time" : ", at once"));
      if (c.status == 0) {
        ASSERT_EQ(state, State::kComplete) << reader.failureReason();
        EXPECT_EQ(reader.request().body, c.body);
      } else {
        ASSERT_EQ(state, State::kFailed);
        EXPECT_EQ(reader.failureStatus(), c.status) << reader.failureReason();
      }
    }
  }
}

// The headers are read only once the blank line arrives. Header lookup ignores case, trims blanks
// around the value, and gives the first of repeated names, so "one" wins over "two". The announced
// length of 4 leaves "ab" unfinished until "cd" arrives.
TEST(OutboxListenHttpTest, KeepsTheRequestsPartsAndWaitsForTheRest) {
  HttpRequestReader reader(SmallLimits());
  EXPECT_EQ(reader.Feed("POST /alertmanager?x=1 HTTP/1.1\r\nX-A:  one \r\nx-a: two\r\n"),
            State::kNeedMore);
  EXPECT_FALSE(reader.HeadersRead());
  EXPECT_EQ(reader.Feed("Content-Length: 4\r\n\r\nab"), State::kNeedMore);
  EXPECT_TRUE(reader.HeadersRead());
  EXPECT_EQ(reader.AnnouncedBody(), 4u);
  EXPECT_EQ(reader.Feed("cd"), State::kComplete);
  const HttpRequest& request = reader.request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/alertmanager?x=1");
  EXPECT_EQ(request.Header("X-a"), "one");
  EXPECT_EQ(request.Header("Missing"), std::nullopt);
  EXPECT_EQ(request.body, "abcd");
  // A truncated request stays unfinished.
  HttpRequestReader cut(SmallLimits());
  EXPECT_EQ(cut.Feed("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"),
            State::kNeedMore);
}

// The expected order is the status line with its reason, then Content-Type, then Content-Length
// from the body (3 for "{}\n"), then Connection: close. The caller's headers come after those,
// then the blank line and the body.
TEST(OutboxListenHttpTest, FormatsAnswersThatCloseTheConnection) {
  HttpResponse response;
  response.status = 401;
  response.body = "{}\n";
  response.headers = {{"WWW-Authenticate", "Bearer realm=\"q\""}};
  EXPECT_EQ(FormatResponse(response),
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
            "Content-Length: 3\r\nConnection: close\r\nWWW-Authenticate: Bearer realm=\"q\"\r\n"
            "\r\n{}\n");
}

// The scheme name ignores case and extra blanks, but the token must match exactly, including case
// and length. With Basic, the part after the first colon of the decoded text is compared; the user
// before it may be anything or empty. Text that does not decode is refused.
TEST(OutboxListenHttpTest, TheTokenAsBearerOrAsBasicPassword) {
  struct Case {
    const char* authorization;
    bool carries;
  } cases[] = {
      {"Bearer s3cret", true},
      {"bearer  s3cret ", true},
      {"Basic dXNlcjpzM2NyZXQ=", true},  // user:s3cret
      {"Basic OnMzY3JldA==", true},      // :s3cret
      {"Bearer s3cre", false},
      {"Bearer s3cret2", false},
      {"Bearer S3cret", false},
      {"Bearer", false},
      {"Basic czNjcmV0", false},          // s3cret, without a user and colon
      {"Basic czNjcmV0OnVzZXI=", false},  // s3cret:user
      {"Basic !!!", false},
      {"Digest s3cret", false},
      {"s3cret", false},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.headers = {{"Authorization", c.authorization}};
    EXPECT_EQ(CarriesToken(request, "s3cret"), c.carries) << c.authorization;
  }
  // Without an Authorization header nothing carries the token. An empty expected token is never
  // carried, even by an empty Bearer value.
  EXPECT_FALSE(CarriesToken(HttpRequest{}, "s3cret"));
  HttpRequest empty;
  empty.headers = {{"Authorization", "Bearer "}};
  EXPECT_FALSE(CarriesToken(empty, ""));
}

// Any 127.x.x.x address counts as loopback, as do ::1, localhost in any letter case, and an
// IPv4-mapped 127 address. Wildcard addresses, other networks, the empty string and names that
// merely begin with a loopback address do not.
TEST(OutboxListenHttpTest, LoopbackAddresses) {
  for (const char* host :
       {"127.0.0.1", "127.8.9.10", "::1", "localhost", "LocalHost", "::ffff:127.0.0.1"})
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  for (const char* host : {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "example.org", "",
                           "127.0.0.1.example.org", "::ffff:10.0.0.1"})
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

// max-alerts caps the alerts in one body. max-messages caps alerts times the receiver's phones.
// Receiver two has two phones, so 2 alerts make 4 messages and fit, while 3 make 6, past 4.
// Receiver one with 4 alerts fails on max-alerts alone.
TEST(OutboxListenHttpTest, OneBodyBringsAtMostMaxAlertsAndMaxMessages) {
  auto config = ParseWebhookConfig(
      "max-alerts = 3\nmax-messages = 4\ntoken = abc\n"
      "[receiver one]\nphones = 79001234567\n"
      "[receiver two]\nphones = 79001234567, 79007654321\n");
  ASSERT_TRUE(config) << config.Reason();
  EXPECT_EQ(config->token, "abc");
  struct Case {
    const char* receiver;
    size_t alerts;
    bool fits;
  } cases[] = {{"one", 3, true}, {"one", 4, false}, {"two", 2, true}, {"two", 3, false}};
  for (const Case& c : cases) {
    Webhook webhook;
    webhook.receiver = c.receiver;
    webhook.alerts.resize(c.alerts);
    EXPECT_EQ(static_cast<bool>(CheckWebhookSize(webhook, *config)), c.fits)
        << c.receiver << " " << c.alerts;
  }
  // Left unset, the limits default to 100 alerts and 500 messages, and the token stays empty.
  auto defaults = ParseWebhookConfig("[receiver one]\nphones = 79001234567\n");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->maxAlerts, 100u);
  EXPECT_EQ(defaults->maxMessages, 500u);
  EXPECT_TRUE(defaults->token.empty());
  // Zero, text, negative and oversized limits are refused, as is a token key with no value.
  for (const char* bad : {"max-alerts = 0\n", "max-alerts = many\n", "max-messages = -1\n",
                          "max-messages = 99999999999\n", "token =\n"})
    EXPECT_FALSE(ParseWebhookConfig(bad)) << bad;
}

// A scenario list must name plain names. Relative or absolute paths and names starting with a dot
// or dash are refused, and the reason quotes the "scenario" key.
TEST(OutboxListenHttpTest, AReceiverNamesOnlyPlainScenarios) {
  const std::string receiver = "[receiver one]\nphones = 79001234567\n";
  EXPECT_TRUE(ParseWebhookConfig(receiver + "scenario = demo_post, kannel\n"));
  for (const char* bad : {"scenario = ../../incoming/.x\n", "scenario = /tmp/x\n",
                          "scenario = demo_post, .x\n", "scenario = -x\n"}) {
    auto config = ParseWebhookConfig(receiver + bad);
    ASSERT_FALSE(config) << bad;
    EXPECT_THAT(config.Reason(), ::testing::HasSubstr("\"scenario\"")) << bad;
  }
}

}  // namespace
}  // namespace quorvel::outbox
