// The gateway scenarios' own logic in a JavaScript engine, without the program around them:
// the requests they build reach the stand-ins exactly whatever the characters, their base64
// is the standard one, the GSM alphabet decides the coding, and the gateways' answers are judged
// as the gateways mean them. A whole-program test that fails while these pass points at the
// program, not at the scenario.

#include <QJSEngine>
#include <QJSValue>
#include <functional>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/gateways/stand_ins.h"

namespace quorvel::testing {
namespace {

using ::testing::HasSubstr;

const std::string kLogin = "ivan";
const std::string kPassword = "s3cret-Pass";

// One scenario loaded into its own JavaScript engine, so the globals a call leaves behind are seen
// by later calls on the same object.
class Scenario {
 public:
  Scenario(const std::string& name,
           const std::vector<std::pair<std::string, std::string>>& constants) {
    // The file name given to evaluate is the one script errors report; a load error adds a test
    // failure, but the object is still built.
    QJSValue loaded = engine_.evaluate(QString::fromStdString(ExampleScenario(name, constants)),
                                       QString::fromStdString(name + ".jss"));
    EXPECT_FALSE(loaded.isError()) << loaded.toString().toStdString();
  }
  std::string Call(const char* function, const QJSValueList& args = {}) {
    // Looks the function up on the global object and calls it; a thrown script error comes back as
    // an error value and adds a failure, and any result is returned in its string form, so a
    // boolean becomes "true" or "false".
    QJSValue value = engine_.globalObject().property(function).call(args);
    EXPECT_FALSE(value.isError()) << function << ": " << value.toString().toStdString();
    return value.toString().toStdString();
  }
  // The send arguments as the program passes them: the phone without "+", the message with
  // line breaks as backslash and n, or, for Data, as CR LF.
  QJSValueList Arguments(const std::string& message, bool forData, const std::string& password) {
    std::string text = message;
    // at moves past the replacement, which is two characters either way, so inserted text is never
    // searched again; "a\nb" becomes "a\\nb" for Request and "a\r\nb" for Data.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
      text.replace(at, 1, forData ? "\r\n" : "\\n");
    }
    return {QJSValue("79001234567"), QJSValue(QString::fromStdString(text)), QJSValue(false),
            QJSValue(QString::fromStdString(kLogin)), QJSValue(QString::fromStdString(password))};
  }

 private:
  QJSEngine engine_;
};

// Sends one message the way the program would, with the scenario's request, and returns the
// scenario's verdict on the answer. A POST body goes in UTF-8, the charset the scenarios declare.
std::string SendThrough(Scenario& scenario, const GatewayStandIn& gateway,
                        const std::string& message, const std::string& password = kPassword) {
  std::string address = scenario.Call("Request", scenario.Arguments(message, false, password));
  std::string prefix = gateway.site().Url("");
  EXPECT_EQ(address.substr(0, prefix.size()), prefix);
  std::string path = address.substr(prefix.size());
  httplib::Client client("127.0.0.1", gateway.site().Port());
  client.set_url_encode(false);
  auto answer = [&] {
    // TypeRequest picks the method; anything other than "GET" is sent as a POST.
    if (scenario.Call("TypeRequest") == "GET") return client.Get(path);
    httplib::Headers headers;
    // Header returns "Name: value" lines split by CR LF; Content-Type is kept apart because
    // httplib's Post takes it as its own argument, and the rest go into the headers.
    std::string contentType, lines = scenario.Call("Header");
    for (size_t start = 0; start < lines.size();) {
      size_t end = lines.find("\r\n", start);
      if (end == std::string::npos) end = lines.size();
      std::string line = lines.substr(start, end - start);
      size_t colon = line.find(": ");
      if (line.substr(0, colon) == "Content-Type") {
        contentType = line.substr(colon + 2);
      } else {
        headers.emplace(line.substr(0, colon), line.substr(colon + 2));
      }
      // Steps over the CR LF; after the last line, end is the size, so start passes it and the
      // loop ends.
      start = end + 2;
    }
    // Data gets line breaks as CR LF, unlike Request's backslash and n.
    std::string body = scenario.Call("Data", scenario.Arguments(message, true, password));
    return client.Post(path, headers, body, contentType);
  }();
  // A failed connection gives a null result, turned into the verdict "no answer" so the comparison
  // shows it.
  if (!answer) return "no answer";
  // Only the body goes to ResultHTML; the status code is not passed, so the scenario judges from
  // the text alone.
  return scenario.Call("ResultHTML", {QJSValue(QString::fromStdString(answer->body))});
}

struct Gateway {
  std::string scenario;
  std::function<std::unique_ptr<GatewayStandIn>()> start;
  std::string refusal;
  bool hasSender;  // a Sender constant to set
};

const Gateway kGateways[] = {
    {"jasmin", [] { return std::make_unique<JasminStandIn>(kLogin, kPassword); },
     "Error \"Authentication failure for username:ivan\"", true},
    {"playsms", [] { return std::make_unique<PlaySmsStandIn>(kLogin, kPassword); },
     "ERR 100: authentication failed", false},
    {"phone_gateway", [] { return std::make_unique<PhoneGatewayStandIn>(kLogin, kPassword); },
     "Unauthorized (401)", false},
    {"hosted_api", [] { return std::make_unique<HostedApiStandIn>(kLogin, kPassword); },
     "Authenticate (20003)", true},
};

TEST(ScenarioLogicTest, EveryTextReachesTheStandInExactlyAndRefusalsKeepTheGatewaysWords) {
  // URL-reserved characters, Cyrillic, a line break, brackets and symbols, accented letters, CJK
  // and an emoji that needs a surrogate pair in UTF-16.
  const std::string messages[] = {
      "Hello & welcome: 1+1=2, 100% #1? a/b",
      "Привет, мир",
      "Line one\nLine two",
      "Sale: 5€ {a|b} [c] ~^",
      "Grüße 😀 中文 café",
  };
  for (const Gateway& g : kGateways) {
    SCOPED_TRACE(g.scenario);
    auto gateway = g.start();
    std::vector<std::pair<std::string, std::string>> constants = {{"Gateway", gateway->Address()}};
    // Only scenarios that have the constant get it, since ExampleScenario adds a failure for one
    // the file lacks.
    if (g.hasSender) constants.emplace_back("Sender", "+15550001111");
    Scenario scenario(g.scenario, constants);
    for (const std::string& message : messages) {
      SCOPED_TRACE(message);
      EXPECT_EQ(SendThrough(scenario, *gateway, message), "OK");
      ASSERT_FALSE(gateway->Taken().empty());
      EXPECT_EQ(gateway->Taken().back().text, message);
    }
    // One record per send: none doubled, none dropped.
    EXPECT_EQ(gateway->Taken().size(), std::size(messages));
    EXPECT_EQ(SendThrough(scenario, *gateway, "Hello", "wrong"), g.refusal);
    // The refused send leaves the count as it was, so the refusal recorded nothing.
    EXPECT_EQ(gateway->Taken().size(), std::size(messages));
  }
}

// Reference encoder: three bytes become four digits, and a short last group is padded with "=";
// for "ab", n is 0x616200, giving digits 24, 22 and 8 and one "=", so "YWI=".
std::string StandardBase64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

TEST(ScenarioLogicTest, Base64IsTheStandardOneOfTheUtf8Bytes) {
  for (const char* name : {"phone_gateway", "hosted_api"}) {
    SCOPED_TRACE(name);
    Scenario scenario(name, {});
    // The empty string, then one, two and three bytes for each padding case, multi-byte UTF-8 and
    // a DEL byte; both sides encode the same UTF-8 bytes.
    for (const std::string text : {"", "a", "ab", "abc", "ivan:s3cret-Pass", "AC0123:tok/+=en",
                                   "иван:пароль", "Grüße:😀 中文", "\x7f~"}) {
      SCOPED_TRACE(text);
      EXPECT_EQ(scenario.Call("Base64", {QJSValue(QString::fromStdString(text))}),
                StandardBase64(text));
    }
    // The header carries the credentials Request was given.
    scenario.Call("Request", scenario.Arguments("x", false, "pa:ss"));
    EXPECT_THAT(scenario.Call("Header"),
                HasSubstr("Authorization: Basic " + StandardBase64(kLogin + ":pa:ss")));
  }
}

TEST(ScenarioLogicTest, TheGsmAlphabetDecidesTheCoding) {
  // The GSM 7-bit default alphabet followed by the characters of its extension table; together
  // they must count as GSM.
  const std::string gsm =
      "@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ "
      "!\"#¤%&'()*+,-./0123456789:;<=>?¡ABCDEFGHIJKLMNOPQRSTUVWXYZ"
      "ÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà\f^{}\\[~]|€";
  struct Case {
    std::string text;
    bool gsm;
  } cases[] = {{gsm, true},          {"", true},   {"`", false}, {"ç", false},
               {"Привет", false},    {"😀", false}, {"ê", false}, {"Ça va? 5€", true},
               {"tab\there", false}, {"δ", false}, {"Δ", true},  {"中", false}};
  for (const char* name : {"kannel", "jasmin", "playsms"}) {
    SCOPED_TRACE(name);
    Scenario scenario(name, {});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      // The boolean comes back in its string form, so it is compared with "true" or "false".
      EXPECT_EQ(scenario.Call("IsGsmText", {QJSValue(QString::fromStdString(c.text))}),
                c.gsm ? "true" : "false");
    }
  }
}

TEST(ScenarioLogicTest, KannelsAnswersAreJudgedAsKannelMeansThem) {
  // ResultHTML must give "OK" for the accepted and queued answers, the answer itself for any other
  // text, a fixed message for an empty answer, and, for an HTML page, its text with the tags
  // dropped and the pieces joined by blanks.
  Scenario scenario("kannel", {});
  struct Case {
    std::string answer, verdict;
  } cases[] = {
      {"0: Accepted for delivery", "OK"},
      {"3: Queued for later delivery", "OK"},
      {"Authorization failed for sendsms", "Authorization failed for sendsms"},
      {"Sender missing and no global set, rejected", "Sender missing and no global set, rejected"},
      {"Not routable. Do not try again.", "Not routable. Do not try again."},
      {"Temporal failure, try again later.", "Temporal failure, try again later."},
      {"Sending failed.", "Sending failed."},
      {"30: not an answer Kannel gives", "30: not an answer Kannel gives"},
      {"", "Kannel gave an empty answer"},
      {"<html><head><title>net::ERR_CONNECTION_REFUSED</title></head><body><p>"
       "http://127.0.0.1:13013/cgi-bin/sendsms</p><p>net::ERR_CONNECTION_REFUSED</p></body></html>",
       "net::ERR_CONNECTION_REFUSED http://127.0.0.1:13013/cgi-bin/sendsms "
       "net::ERR_CONNECTION_REFUSED"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scenario.Call("ResultHTML", {QJSValue(QString::fromStdString(c.answer))}), c.verdict);
  }
}

}  // namespace
}  // namespace quorvel::testing
