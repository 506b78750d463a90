// The ways a user sends a message that reach further than one message on the command line:
// through a proxy with its credentials, from a message file, in pieces, with a picture code
// typed at a terminal, with a mark in the log, from the stored scenario folder, with a
// scenario's help and from a scenario file in Windows-1251. Each is a whole run of the built
// program with the real browser against a local site, in a temporary HOME, and each checks
// what the user and the site see.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>
#include <algorithm>

#include <filesystem>

#include "support/base/text_utils.h"
#include "support/text_codec.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/program_home.h"
#include "tests/testing/program_site_test.h"
#include "tests/testing/test_site.h"

namespace quorvel {
namespace {

using quorvel::testing::ProcessOptions;
using quorvel::testing::ProcessResult;
using quorvel::testing::ProgramHome;
using quorvel::testing::RecordedRequest;
using quorvel::testing::TestSite;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A GET scenario whose pieces are at most LENGTH characters long; SITE is replaced by the
// site's address.
const char kGetScenario[] = R"(
function MaxLength(translit) { return LENGTH; }
function Request(phone, text, translit, login, password) {
  return "SITE/send?phone=" + encodeURIComponent(phone) + "&text=" + encodeURIComponent(text);
}
function Referer() { return ""; }
function Header() { return ""; }
function TypeRequest() { return "GET"; }
function ResultHTML(page) { return page.indexOf("accepted") >= 0 ? "OK" : "refused"; }
function Timeout(result) { return 0; }
)";

std::string GetScenario(int length = 160) {
  return ReplaceAll(kGetScenario, "LENGTH", std::to_string(length));
}

const char kSent[] = "Сообщение успешно отправлено!\n";

class UserPathsTest : public testing::ProgramSiteTest {
 protected:
  UserPathsTest() { site_.Serve("/send", "<html><body>SMS accepted</body></html>"); }

  // The value of the query parameter "text" of every request to /send, decoded.
  static std::vector<std::string> TextsSent(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> texts;
    for (const RecordedRequest& r : requests) {
      httplib::Params params;
      httplib::detail::parse_query_text(r.target.substr(r.target.find('?') + 1), params);
      auto it = params.find("text");
      texts.push_back(it == params.end() ? "<none>" : it->second);
    }
    return texts;
  }
  std::vector<std::string> TextsSent() const { return TextsSent(site_.RequestsTo("/send")); }

  // The run log as a reader sees it: its Windows-1251 bytes read as such.
  std::string Log() const { return Cp1251ToUtf8(testing::ReadFileBytes(dir_.File("run.log"))); }
};

// A proxy on 127.0.0.1 that asks for Basic credentials with 407 and, once it has them,
// answers every address itself as the gateway would: the site behind the scenario's address
// serves nothing, so a send that went around the proxy is refused.
TEST_F(UserPathsTest, ProxyOfTheCommandLineCarriesTheSendWithTheCredentialsGivenForIt) {
  TestSite proxy;
  // "agent:s3cret" in base64, worked out by hand.
  const std::string expected = "Basic YWdlbnQ6czNjcmV0";
  proxy.HandleAll([&](const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("Proxy-Authorization") != expected) {
      response.status = 407;
      response.set_header("Proxy-Authenticate", "Basic realm=\"sms\"");
      response.set_content("who are you", "text/plain");
      return;
    }
    response.set_content("<html><body>SMS accepted</body></html>", "text/html");
  });
  TestSite gateway;  // nothing served: 404 for a request that did not take the proxy
  dir_.WriteScenario("op", GetScenario(), gateway.Url(""));
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  const std::string sendAddress = gateway.Url("/send?phone=79001&text=hello");

  struct Case {
    std::string what;
    std::vector<std::string> args;
    int exitStatus;
    std::string err;
    bool authorised;  // whether the proxy saw the credentials
  };
  const std::vector<Case> cases = {
      {"no credentials stored or given",
       {"-F", proxyAddress},
       0,
       "Ошибка отправки сообщения!\r\nrefused\n",
       false},
      {"credentials given with the proxy",
       {"-F", proxyAddress, "-UP", "agent", "-PP", "s3cret"},
       200,
       kSent,
       true},
      {"the credentials stored by the run before", {"-F", proxyAddress}, 200, kSent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    proxy.ClearRequests();
    std::vector<std::string> args = c.args;
    for (const char* rest : {"-D", "-LF", "run.log", "-J", "op", "79001", "hello"}) {
      args.push_back(rest);
    }
    ProcessResult run = Run(args);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    EXPECT_EQ(run.err, c.err);
    std::vector<RecordedRequest> seen = proxy.Requests();
    ASSERT_FALSE(seen.empty()) << "the send did not take the proxy";
    // The address as the scenario gave it, and nothing but the gateway's addresses (the
    // browser may ask for a site icon on its own).
    bool authorised = false;
    int sends = 0;
    for (const RecordedRequest& request : seen) {
      EXPECT_TRUE(request.target.starts_with(gateway.Url("/"))) << request.target;
      if (request.target == sendAddress) ++sends;
      if (request.Header("Proxy-Authorization") == expected) authorised = true;
    }
    EXPECT_GE(sends, 1);
    EXPECT_EQ(authorised, c.authorised);
    EXPECT_THAT(gateway.Requests(), IsEmpty());
  }
  // The diagnostics tell a refusing proxy from a refusing gateway, name the proxy's user and
  // mask its password everywhere.
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("\tAnswer: 407 Proxy Authentication Required, text/plain\r\n"));
  EXPECT_THAT(log, HasSubstr("-UP agent -PP s3... :) -D"));
  EXPECT_THAT(log, HasSubstr("\tProxy User Name: agent\r\n"));
  EXPECT_THAT(log, HasSubstr("\tProxy Password: s3... :)\r\n"));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
}

TEST_F(UserPathsTest, MessageFileIsSentAsWrittenInEitherEncoding) {
  Scenario("op", GetScenario());
  struct Case {
    std::string what;
    std::string bytes;                 // the file
    std::string sent;                  // the text the site got, and the log's message field
    std::string file = "message.txt";  // or /dev/stdin: the bytes are piped in
  };
  // A line break of the file reaches the scenario as the two characters "\n", as one typed on
  // the command line does; blanks and line breaks at either end are gone. The log is
  // Windows-1251, so a character it lacks stands there as "?".
  const std::vector<Case> cases = {
      {"Windows-1251", Utf8ToCp1251Lossy("  Ёлка,\nжги!\n"), "Ёлка,\\nжги!"},
      {"UTF-8 with characters Windows-1251 lacks", "Щука\r\nиз 中国 ÿ\n", "Щука\\nиз 中国 ÿ"},
      {"Windows-1251 piped in", Utf8ToCp1251Lossy("Ёж\n\nуж\n"), "Ёж\\n\\nуж", "/dev/stdin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site_.ClearRequests();
    std::filesystem::remove(dir_.File("run.log"));
    testing::WriteFileBytes(dir_.File("message.txt"), c.bytes);
    ProcessOptions options = Options();
    if (c.file == "/dev/stdin") options.input = c.bytes;
    ProcessResult run =
        Run({"-T", "-L", "-LF", dir_.File("run.log"), "-J", "op", "79001", "=", c.file}, options);
    EXPECT_EQ(run.exitStatus, 200) << run.err;
    EXPECT_EQ(run.err, kSent);
    EXPECT_THAT(TextsSent(), ElementsAre(c.sent));
    EXPECT_THAT(
        Log(), HasSubstr("\top\t79001\tOK\t\t" + Cp1251ToUtf8(Utf8ToCp1251Lossy(c.sent)) + "\r\n"));
  }
}

TEST_F(UserPathsTest, LongCyrillicMessageIsSentInNumberedPiecesWithAndWithoutTransliteration) {
  // As a gateway's scenario does, a typed Cyrillic piece is kept shorter than a transliterated
  // one.
  Scenario("op", ReplaceAll(GetScenario(), "return 160;", "return translit ? 10 : 8;"));
  const std::string message = "жук и чайка ловят рыбу";
  struct Case {
    std::vector<std::string> switches;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      // "zhuk i chajka lovyat rybu": 25 Latin letters, cut at 10 with the prefix counted.
      {{"-B"}, {"zhuk i cha", "1> jka lov", "2> yat ryb", "3> u"}},
      // The blank at a cut is dropped with the cut.
      {{"-B", "-T"}, {"жук и ча", "1> йка л", "2> овят", "3> рыбу"}},
      // Without -B only the first piece goes.
      {{"-T"}, {"жук и ча"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.switches));
    site_.ClearRequests();
    std::filesystem::remove(dir_.File("run.log"));
    std::vector<std::string> args = c.switches;
    for (const std::string& rest :
         std::vector<std::string>{"-L", "-LF", dir_.File("run.log"), "-J", "op", "79001"}) {
      args.push_back(rest);
    }
    args.push_back(message);
    ProcessResult run = Run(args);
    EXPECT_EQ(run.exitStatus, 200) << run.err;
    // Without -B the rest is named, not dropped without a word.
    const bool all = std::find(c.switches.begin(), c.switches.end(), "-B") != c.switches.end();
    EXPECT_EQ(run.err, (all ? "" : "14 characters of the message were not sent; -B sends them.\n") +
                           std::string(kSent));
    EXPECT_EQ(TextsSent(), c.pieces);
    std::string log = Log();
    for (const std::string& piece : c.pieces) {
      EXPECT_THAT(log, HasSubstr("\top\t79001\tOK\t\t" + piece + "\r\n"));
    }
  }
}

// A small picture (2 x 2 pixels, red, green, blue and white) the terminal can draw.
const std::string kPicture(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63"
    "\xf8\xcf\xc0\xc0\x00\xc2\x0c\xff\x81\x00\x00\x1f\xee\x05\xfb\x0b\xd9\x68\x8b\x00\x00\x00"
    "\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    75);

TEST_F(UserPathsTest, PictureCodeTypedAtTheTerminalReachesTheSite) {
  site_.Handle("/form", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "session=s42; Path=/");
    response.set_content(
        "<html><head><meta charset=utf-8></head><body><a href=\"/captcha.png?k=7\">new</a>"
        "<form name=sms method=post action=/post><input type=text name=code>"
        "<input type=text name=text><input type=submit name=go value=Go></form></body></html>",
        "text/html; charset=utf-8");
  });
  site_.Handle("/captcha.png", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kPicture, "image/png");
  });
  site_.Serve("/post", "<html><body>SMS accepted</body></html>");
  Scenario("code", R"js(
function Request() { return "SITE/form"; }
function Referer() { return ""; }
function Header() { return ""; }
function TypeRequest() { return "FORM"; }
function FormItems(phone, text) {
  var code = root.Code("SITE", 'href="(/captcha[^"]+)"');
  return "FORM=sms,3\r\n1=INPUT,text,^code$," + code + "\r\n2=INPUT,text,^text$," + text +
         "\r\n3=INPUT,submit,^go$,\r\nSUBMIT=3,click";
}
function ResultHTML(page) { return page.indexOf("accepted") >= 0 ? "OK" : "refused"; }
function Timeout() { return 0; }
)js");
  ProcessOptions options = Options();
  options.streams = testing::ProcessStreams::PseudoTerminal;
  options.input = "k7Жm\n";  // typed ahead; the terminal keeps it until the prompt reads it
  ProcessResult run = Run({"-W", "120", "-J", "code", "79001", "hi"}, options);

  EXPECT_EQ(run.exitStatus, 200) << run.out;
  std::vector<RecordedRequest> pictures = site_.RequestsTo("/captcha.png");
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].target, "/captcha.png?k=7");
  EXPECT_THAT(pictures[0].Header("Cookie"), HasSubstr("session=s42"));
  // The picture drawn in colour with half blocks, then the prompt and the result.
  EXPECT_THAT(run.out, HasSubstr("\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m\xE2\x96\x80"));
  EXPECT_THAT(run.out, HasSubstr("Input Code: "));
  EXPECT_THAT(run.out, HasSubstr("Сообщение успешно отправлено!"));
  ASSERT_EQ(site_.RequestsTo("/post").size(), 1u);
  EXPECT_EQ(site_.RequestsTo("/post")[0].body, "code=k7%D0%96m&text=hi&go=Go");
}

TEST_F(UserPathsTest, MarkStandsInEveryLogLineOfTheRun) {
  Scenario("op", GetScenario());
  ProcessResult run =
      Run({"-D", "-L", "-M", "ночь-7", "-LF", dir_.File("run.log"), "-J", "op", "79001", "hi"});
  EXPECT_EQ(run.exitStatus, 200) << run.err;
  std::vector<std::string> lines = SplitLines(Log());
  ASSERT_GT(lines.size(), 2u);
  const std::string mark = "\tночь-7\t";
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    // "dd.mm.yy hh:mm:ss", a TAB, the mark, a TAB.
    EXPECT_EQ(line.substr(17, mark.size()), mark) << line;
  }
  EXPECT_THAT(Log(), HasSubstr("\tночь-7\top\t79001\tOK\t\thi\r\n"));
}

TEST_F(UserPathsTest, StoredScenarioFolderIsUsedFromAnyCurrentFolder) {
  std::filesystem::create_directories(dir_.File("scenarios"));
  std::filesystem::create_directories(dir_.File("elsewhere"));
  testing::WriteFileBytes(dir_.File("scenarios/op.jss"),
                          ReplaceAll(GetScenario(), "SITE", site_.Url("")));
  // The folder is stored by one run and used by the next, started in another folder.
  ProcessResult store = Run({"-Q", "-S", dir_.File("scenarios") + "/"});
  EXPECT_EQ(store.err, "");
  EXPECT_THAT(site_.Requests(), IsEmpty());
  ProcessOptions options = Options();
  options.workingDirectory = dir_.File("elsewhere");
  ProcessResult run = Run({"-J", "op", "79001", "from the folder"}, options);
  EXPECT_EQ(run.exitStatus, 200) << run.err;
  EXPECT_EQ(run.err, kSent);
  EXPECT_THAT(TextsSent(), ElementsAre("from the folder"));

  // A scenario of the same name in the current folder comes first.
  testing::WriteFileBytes(dir_.File("elsewhere/op.jss"),
                          ReplaceAll(GetScenario(), "SITE/send?", site_.Url("/send?here=1&")));
  site_.ClearRequests();
  run = Run({"-J", "op", "79001", "from here"}, options);
  EXPECT_EQ(run.exitStatus, 200) << run.err;
  ASSERT_EQ(site_.RequestsTo("/send").size(), 1u);
  EXPECT_THAT(site_.RequestsTo("/send")[0].target, HasSubstr("here=1&"));
}

// A scenario file written in Windows-1251, as older scenario files are: its help, its own
// texts in the address and its error text are Cyrillic.
const char kCp1251Scenario[] = R"(
var Greeting = "Здравствуйте";
function Help() { return "Шлюз для проверки: отправляет через SITE/send"; }
function MaxLength(translit) { return 160; }
function Request(phone, text) {
  return "SITE/send?hello=" + encodeURIComponent(Greeting) + "&text=" + encodeURIComponent(text);
}
function Referer() { return ""; }
function Header() { return ""; }
function TypeRequest() { return "GET"; }
function ResultHTML(page) { return page.indexOf("accepted") >= 0 ? "OK" : "Шлюз отказал"; }
function Timeout(result) { return 0; }
)";

TEST_F(UserPathsTest, HelpAndSendOfAWindows1251Scenario) {
  const std::string scenario = ReplaceAll(kCp1251Scenario, "SITE", site_.Url(""));
  testing::WriteFileBytes(dir_.File("op.jss"), Utf8ToCp1251Lossy(scenario));
  testing::WriteFileBytes(dir_.File("bad.jss"),
                          Utf8ToCp1251Lossy(ReplaceAll(scenario, "/send?", "/missing?")));
  const std::string help = "Шлюз для проверки: отправляет через " + site_.Url("/send") + "\n";
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int exitStatus;
    std::string err;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"help alone", {"-H", "-J", "op"}, 0, help, {}},
      // With a phone the message is sent as well, and the help stands in for the final report.
      {"help with a phone", {"-H", "-J", "op", "79001", "Да"}, 200, help, {"Da"}},
      {"help in quiet mode is not shown", {"-Q", "-H", "-J", "op", "79001", "Да"}, 200, "", {"Da"}},
      {"a send", {"-T", "-J", "op", "79001", "Да"}, 200, kSent, {"Да"}},
      {"the scenario's own error text",
       {"-J", "bad", "79001", "Да"},
       0,
       "Ошибка отправки сообщения!\r\nШлюз отказал\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site_.ClearRequests();
    ProcessResult run = Run(c.args);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    EXPECT_EQ(run.err, c.err);
    std::vector<RecordedRequest> sends = site_.RequestsTo("/send");
    EXPECT_EQ(TextsSent(sends), c.sent);
    for (const RecordedRequest& send : sends) {
      EXPECT_THAT(send.target, HasSubstr("hello=%D0%97%D0%B4%D1%80%D0%B0%D0%B2"));
    }
  }
}

}  // namespace
}  // namespace quorvel
