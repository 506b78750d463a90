// The example scenarios for SMS gateways, sent through by the real program (real browser, real
// script engine, real files in a temporary HOME) against local stand-ins of the gateways' HTTP
// interfaces: every message must arrive exactly, and a refusal must fail the send with the
// gateway's own words.

#include <functional>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/gateways/stand_ins.h"
#include "tests/testing/program_home.h"

namespace quorvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kLogin = "ivan";
const std::string kPassword = "s3cret-Pass";

struct Gateway {
  std::string scenario;
  std::function<std::unique_ptr<GatewayStandIn>()> start;
  std::vector<std::pair<std::string, std::string>> constants;  // besides Gateway
  std::string recipient;      // how the phone +79001234567 reaches the gateway
  std::string plainCoding;    // the coding of a GSM 7-bit text
  std::string unicodeCoding;  // the coding of any other text
  std::string refusal;        // the error text for a wrong password
};

void PrintTo(const Gateway& gateway, std::ostream* out) { *out << gateway.scenario; }

const Gateway kGateways[] = {
    {"jasmin",
     [] { return std::make_unique<JasminStandIn>(kLogin, kPassword); },
     {},
     "79001234567",
     "0",
     "8",
     "Error \"Authentication failure for username:ivan\""},
    {"playsms",
     [] { return std::make_unique<PlaySmsStandIn>(kLogin, kPassword); },
     {},
     "79001234567",
     "",
     "1",
     "ERR 100: authentication failed"},
    {"phone_gateway",
     [] { return std::make_unique<PhoneGatewayStandIn>(kLogin, kPassword); },
     {},
     "+79001234567",
     "",
     "",
     "Unauthorized (401)"},
    {"hosted_api",
     [] { return std::make_unique<HostedApiStandIn>(kLogin, kPassword); },
     {{"Sender", "+15550001111"}},
     "+79001234567",
     "",
     "",
     "Authenticate (20003)"},
};

// One message as typed on the command line and as it must arrive.
struct Message {
  std::string what;
  bool asTyped;  // -T: no transliteration
  std::string typed;
  std::string arrives;
  bool gsm;  // the arriving text is all GSM 7-bit alphabet
};

class GatewaySendTest : public ::testing::TestWithParam<Gateway> {
 protected:
  void SetUp() override {
    gateway_ = GetParam().start();
    auto constants = GetParam().constants;
    constants.emplace_back("Gateway", gateway_->Address());
    WriteFileBytes(home_.File(GetParam().scenario + ".jss"),
                   ExampleScenario(GetParam().scenario, constants));
  }
  void TearDown() override { home_.ExpectNoBrowserLeft(); }

  ProcessResult Send(const std::string& password, bool asTyped, const std::string& text) {
    std::vector<std::string> argv = {QUORVEL_BINARY, "-U", kLogin, "-P", password};
    if (asTyped) argv.push_back("-T");
    argv.insert(argv.end(), {"-J", GetParam().scenario, "+79001234567", text});
    return RunProcess(argv, home_.Options());
  }

  // Sends each message and expects it to arrive exactly, once, at the right number.
  void ExpectArrival(const std::vector<Message>& messages) {
    for (const Message& message : messages) {
      SCOPED_TRACE(message.what);
      size_t before = gateway_->Taken().size();
      ProcessResult result = Send(kPassword, message.asTyped, message.typed);
      EXPECT_EQ(result.exitStatus, 200) << result.err;
      EXPECT_THAT(result.err, HasSubstr("Сообщение успешно отправлено!"));
      auto taken = gateway_->Taken();
      EXPECT_EQ(taken.size(), before + 1) << result.err;
      if (taken.size() != before + 1) continue;  // the next messages are still worth trying
      EXPECT_EQ(taken.back().text, message.arrives);
      EXPECT_EQ(taken.back().to, std::vector<std::string>{GetParam().recipient});
      EXPECT_EQ(taken.back().coding,
                message.gsm ? GetParam().plainCoding : GetParam().unicodeCoding);
    }
  }

  ProgramHome home_;
  std::unique_ptr<GatewayStandIn> gateway_;
};

TEST_P(GatewaySendTest, LatinCyrillicAndLineBreaksArriveExactly) {
  ExpectArrival({
      {"Latin with the characters an address gives meaning to", false,
       "Hello & welcome: 1+1=2, 100% #1? a/b", "Hello & welcome: 1+1=2, 100% #1? a/b", true},
      {"Cyrillic, transliterated", false, "Привет, мир", "Privet, mir", true},
      {"Cyrillic as typed", true, "Привет, мир", "Привет, мир", false},
      {"a line break", true, "Line one\\nLine two", "Line one\nLine two", true},
      {"the GSM alphabet's extension characters, still 7-bit", true, "Sale: 5€ {a|b} [c] ~^",
       "Sale: 5€ {a|b} [c] ~^", true},
  });
  if (GetParam().scenario == "hosted_api") {
    EXPECT_EQ(gateway_->Taken().back().from, "+15550001111");
  }
}

// These characters are not in Windows-1251: they reach the gateway only when the program keeps
// every text in Unicode and encodes a body in the charset its header declares.
TEST_P(GatewaySendTest, TextOutsideWindows1251ArrivesExactly) {
  ExpectArrival({
      {"as typed", true, "Grüße 😀 中文 café", "Grüße 😀 中文 café", false},
      {"transliterated: only Cyrillic changes", false, "Grüße 😀 中文 café, мир",
       "Grüße 😀 中文 café, mir", false},
  });
}

TEST_P(GatewaySendTest, WrongPasswordFailsWithTheGatewaysOwnText) {
  ProcessResult result = Send("wrong-password", true, "Hello");
  EXPECT_NE(result.exitStatus, 200);
  EXPECT_THAT(result.err, HasSubstr("Ошибка отправки сообщения!"));
  EXPECT_THAT(result.err, HasSubstr(GetParam().refusal));
  EXPECT_THAT(result.err, Not(HasSubstr("Сообщение успешно отправлено!")));
  EXPECT_TRUE(gateway_->Taken().empty());
  EXPECT_FALSE(gateway_->site().Requests().empty()) << "the gateway was never asked";
}

TEST_P(GatewaySendTest, UnreachableGatewayFailsWithTheBrowsersError) {
  gateway_.reset();  // nothing listens on its port any more
  ProcessResult result = Send(kPassword, true, "Hello");
  EXPECT_NE(result.exitStatus, 200);
  EXPECT_THAT(result.err, HasSubstr("Ошибка отправки сообщения!"));
  EXPECT_THAT(result.err, HasSubstr("ERR_CONNECTION_REFUSED"));
}

INSTANTIATE_TEST_SUITE_P(Gateways, GatewaySendTest, ::testing::ValuesIn(kGateways),
                         [](const auto& info) { return info.param.scenario; });

// Refusals other than a wrong password, each with the gateway's own words: the error answers of
// the stand-ins reach the user through the scenarios.
TEST(GatewayRefusalTest, OtherRefusalsFailWithTheGatewaysOwnText) {
  struct Case {
    std::string scenario;
    std::string sender;  // the scenario's Sender constant
    std::string phone;
    std::string text;  // the error the user must see
  } cases[] = {
      {"hosted_api", "+15550001111", "12345",
       "The 'To' number +12345 is not a valid phone number. (21211)"},
      {"hosted_api", "", "+79001234567", "A 'From' phone number is required. (21603)"},
      {"jasmin", "", "1234", "Error \"No route found\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario + " " + c.text);
    std::unique_ptr<GatewayStandIn> gateway;
    if (c.scenario == "jasmin") {
      gateway = std::make_unique<JasminStandIn>(kLogin, kPassword);
    } else {
      gateway = std::make_unique<HostedApiStandIn>(kLogin, kPassword);
    }
    ProgramHome home;
    WriteFileBytes(
        home.File(c.scenario + ".jss"),
        ExampleScenario(c.scenario, {{"Gateway", gateway->Address()}, {"Sender", c.sender}}));
    ProcessResult result = RunProcess(
        {QUORVEL_BINARY, "-U", kLogin, "-P", kPassword, "-J", c.scenario, c.phone, "Hello"},
        home.Options());
    EXPECT_NE(result.exitStatus, 200);
    EXPECT_THAT(result.err, HasSubstr("Ошибка отправки сообщения!"));
    EXPECT_THAT(result.err, HasSubstr(c.text));
    EXPECT_TRUE(gateway->Taken().empty());
  }
}

}  // namespace
}  // namespace quorvel::testing
