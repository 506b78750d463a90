// What a debug log (-D) holds of a whole run of the built program against a local web site,
// with the real browser and the real script engine in a temporary HOME: no password in any
// form, what the server answered or why nothing answered, and the same entries as boxes with -DM.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "support/base/text_utils.h"
#include "support/text_codec.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/program_home.h"
#include "tests/testing/program_site_test.h"
#include "tests/testing/scenarios.h"
#include "tests/testing/test_site.h"

namespace quorvel {
namespace {

using quorvel::testing::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;

// A gateway scenario that puts the password everywhere a scenario can: raw and percent-encoded
// in the address, raw in the referer, percent-encoded in a header, form-encoded ('+' for the
// blank) in the POST body, and as Basic credentials (base64 of "login:password" in UTF-8) in
// an Authorization header. The gateway's answer comes back as the error text.
const char kPasswordEverywhereScenario[] = R"(
var seen = "";
function Base64(bytes) {
  var abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  var out = "";
  for (var i = 0; i < bytes.length; i += 3) {
    var n = (bytes.charCodeAt(i) << 16) | ((bytes.charCodeAt(i + 1) || 0) << 8) |
            (bytes.charCodeAt(i + 2) || 0);
    out += abc.charAt(n >> 18) + abc.charAt((n >> 12) & 63);
    out += i + 1 < bytes.length ? abc.charAt((n >> 6) & 63) : "=";
    out += i + 2 < bytes.length ? abc.charAt(n & 63) : "=";
  }
  return out;
}
function MaxLength(translit) { return 160; }
function Request(phone, text, translit, login, password) {
  seen = password;
  return "SITE/send?user=" + login + "&pw=" + encodeURIComponent(password) + "&raw=" + password;
}
function Referer() { return "SITE/?pw=" + seen; }
function Header() {
  return "X-Gateway-Password: " + encodeURIComponent(seen) + "\r\n" +
         "Authorization: Basic " + Base64(unescape(encodeURIComponent("gw:" + seen)));
}
function TypeRequest() { return "POST"; }
function Data(phone, text, translit, login, password) {
  return "to=" + phone + "&password=" + encodeURIComponent(password).replace(/%20/g, "+");
}
function ResultHTML(page) { return page.indexOf("accepted") >= 0 ? "OK" : page; }
function Timeout(result) { return 0; }
)";

// A GET of one address, judged by nothing but having loaded.
const std::string kGetScenario = testing::GetScenario{.request = "\"ADDRESS\""}.Text();

// The lines of a text, each without its line feed; a last line without one counts too.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A port of 127.0.0.1 on which nothing listens: the system's pick, let go at once.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);
  return ntohs(address.sin_port);
}

class DebugLogEndToEndTest : public testing::ProgramSiteTest {
 protected:
  // The log as text: its Windows-1251 bytes read as such.
  std::string Log() const { return Cp1251ToUtf8(testing::ReadFileBytes(log_)); }

  const std::string log_ = dir_.File("debug.log");
};

TEST_F(DebugLogEndToEndTest, NoFormOfThePasswordStandsInTheLogOrOnStandardError) {
  // The gateway refuses and says why, password included, as a careless gateway would.
  site_.Handle("/send", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("<html><body>Wrong password " + request.get_param_value("pw") + " for " +
                             request.get_param_value("user") + "</body></html>",
                         "text/html; charset=utf-8");
  });
  Scenario("gw", kPasswordEverywhereScenario);
  const std::string password = "Сек рет+9x";
  ProcessResult run = Run({"-D", "-LF", log_, "-U", "gwuser", "-P", password, "-PP", "pp", "-J",
                           "gw", "79001234567", "hello"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;

  // The gateway did get the password: the mask is the log's, not the send's.
  ASSERT_EQ(site_.RequestsTo("/send").size(), 1u);
  EXPECT_EQ(site_.RequestsTo("/send")[0].body,
            "to=79001234567&password=" + std::string("%D0%A1%D0%B5%D0%BA+%D1%80%D0%B5"
                                                     "%D1%82%2B9x"));
  const std::string log = Log();
  const std::string rawCp1251 = testing::ReadFileBytes(log_);
  // "gw:Сек рет+9x" in UTF-8, base64.
  const std::string basic = "Z3c60KHQtdC6INGA0LXRgis5eA==";
  for (const std::string& form :
       {password, std::string("%D0%A1%D0%B5%D0%BA%20%D1%80%D0%B5%D1%82%2B9x"),
        std::string("%D0%A1%D0%B5%D0%BA+%D1%80%D0%B5%D1%82%2B9x"), std::string("рет+9x"),
        std::string("%D1%80%D0%B5%D1%82"), basic}) {
    EXPECT_THAT(log, Not(HasSubstr(form))) << form;
    EXPECT_THAT(run.err, Not(HasSubstr(form))) << form;
  }
  EXPECT_THAT(rawCp1251, Not(HasSubstr(Utf8ToCp1251Lossy("рет+9x"))));
  // Where the password stood, its masked form stands.
  EXPECT_THAT(log, HasSubstr("-P Се... :) -PP pp... :) -J gw"));
  EXPECT_THAT(log, HasSubstr("Password: Се... :)"));
  EXPECT_THAT(log,
              HasSubstr("Request: " + site_.Url("/send?user=gwuser&pw=Се... :)&raw=Се... :)")));
  EXPECT_THAT(log, HasSubstr("Referer: " + site_.Url("/?pw=Се... :)")));
  EXPECT_THAT(log, HasSubstr("X-Gateway-Password: Се... :) Authorization: Basic ... :)"));
  EXPECT_THAT(log, HasSubstr("PostQuery:to=79001234567&password=Се... :)"));
  EXPECT_THAT(log, HasSubstr("Answer: 200 OK, text/html; charset=utf-8"));
  // The gateway's answer reaches the failure report on standard error, masked there too.
  EXPECT_THAT(run.err, HasSubstr("Wrong password Се... :) for gwuser"));
}

TEST_F(DebugLogEndToEndTest, ARefusalAndAnUnreachableGatewayLookDifferent) {
  site_.Handle("/send", [](const httplib::Request&, httplib::Response& response) {
    response.status = 403;
    response.set_content("<html><body>Authorization failed for sendsms</body></html>", "text/html");
  });
  Scenario("refusing", ReplaceAll(kGetScenario, "ADDRESS", "SITE/send"));
  ProcessResult refused = Run({"-D", "-Q", "-LF", log_, "-J", "refusing", "79001234567", "hello"});
  EXPECT_EQ(refused.exitStatus, 0) << refused.err;
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("Answer: 403 Forbidden, text/html"));
  EXPECT_THAT(log, Not(HasSubstr("Load Failed")));

  testing::WriteFileBytes(log_, "");
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/send";
  Scenario("unreachable", ReplaceAll(kGetScenario, "ADDRESS", closed));
  ProcessResult unreachable =
      Run({"-D", "-Q", "-LF", log_, "-J", "unreachable", "79001234567", "hello"});
  // A request without an answer is no refusal: nothing was judged (255).
  EXPECT_EQ(unreachable.exitStatus, 255) << unreachable.err;
  log = Log();
  EXPECT_THAT(log, HasSubstr("Load Failed: net::ERR_CONNECTION_REFUSED"));
  EXPECT_THAT(log, Not(HasSubstr("Answer:")));

  // Without -D the notes stay out of the log.
  testing::WriteFileBytes(log_, "");
  Run({"-Q", "-L", "-LF", log_, "-J", "refusing", "79001234567", "hello"});
  EXPECT_THAT(Log(), Not(HasSubstr("Answer:")));
}

// With -DM every entry that -D writes is also shown, as its own box and in the log's order: the
// settings, the request, the server's answer, the kept page of the refusal, a MaxLength that
// fails, an unknown switch. In console mode a box is its text and a line feed on standard error.
// The one entry without a box is the command line, and the one box without an entry is "Call
// JavaScript" at the start of a send; so it has always been.
TEST_F(DebugLogEndToEndTest, DebugMessagesShowEveryDebugEntryInTheLogsOrder) {
  site_.Handle("/send", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html><body>no such phone</body></html>", "text/html");
  });
  testing::GetScenario scenario{.request = "\"SITE/send\"", .header = "X-Test: 1", .maxLength = 0};
  Scenario("boxed", "function MaxLength(t) { throw new Error('no length'); }\n" + scenario.Text());
  ProcessResult run = Run({"-D", "-DM", "-LF", log_, "-X", "-J", "boxed", "79001234567", "hello"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;

  std::vector<std::string> entries;
  for (const std::string& line : SplitLines(Log())) {
    std::string text = line.substr(line.find('\t') + 1);
    if (text.ends_with('\r')) text.pop_back();
    if (!text.starts_with("Command Line: ")) entries.push_back(text);
  }
  std::vector<std::string> lines = SplitLines(run.err);
  // First the word on the unknown switch for whoever started the run, last the failure report.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Неизвестный ключ -X пропущен.");
  lines.erase(lines.begin());
  EXPECT_EQ(std::erase(lines, "Call JavaScript"), 1u);
  ASSERT_GE(lines.size(), entries.size()) << run.err;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + entries.size()), entries)
      << run.err;
  EXPECT_EQ(lines.at(entries.size()), "Ошибка отправки сообщения!\r") << run.err;
  // The newer diagnostics are among them.
  for (const char* entry : {"Неизвестный ключ -X пропущен.", "MaxLength: Error: no length",
                            "Header:X-Test: 1", "Answer: 200 OK, text/html", "FailedPage: "}) {
    EXPECT_THAT(run.err, HasSubstr(entry)) << entry;
  }
}

}  // namespace
}  // namespace quorvel
