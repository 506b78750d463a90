/*
 * Checks how one command-line parameter is classified as a server switch, and which whole
 * parameter lists count as a registration command that ends the run.
 */
#include "root/server_registration.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ServerRegistration, RecognisesTheServerParameters) {
  // Matching ignores case and takes a dash or a slash, but the whole text must be the switch: no
  // prefix, a doubled dash, a trailing blank, a shorter or longer word, a backslash or an embedded
  // zero byte each give kNone. The zero-byte case is built with an explicit length of 12 so the
  // string keeps the byte and the "x" after it.
  const std::pair<std::string, ServerParameter> cases[] = {
      {"-REGSERVER", ServerParameter::kRegister},
      {"/regserver", ServerParameter::kRegister},
      {"-RegServer", ServerParameter::kRegister},
      {"/UNREGSERVER", ServerParameter::kUnregister},
      {"-unRegServer", ServerParameter::kUnregister},
      {"-Automation", ServerParameter::kAutomation},
      {"/EMBEDDING", ServerParameter::kEmbedding},
      {"REGSERVER", ServerParameter::kNone},
      {"--regserver", ServerParameter::kNone},
      {"-regserver ", ServerParameter::kNone},
      {"-regserve", ServerParameter::kNone},
      {"-regserverx", ServerParameter::kNone},
      {"\\regserver", ServerParameter::kNone},
      {std::string("-regserver\0x", 12), ServerParameter::kNone},
      {"-", ServerParameter::kNone},
      {"", ServerParameter::kNone},
  };
  for (const auto& [parameter, kind] : cases) {
    // The parameter is quoted in the failure text so that a blank or empty case stays visible.
    EXPECT_EQ(ClassifyServerParameter(parameter), kind) << "\"" << parameter << "\"";
  }
}

TEST(ServerRegistration, OnlyRegisteringAndUnregisteringEndTheRun) {
  EXPECT_TRUE(IsServerRegistrationCommand({"-regserver"}));
  // A register or unregister switch anywhere in the list counts, even after other parameters.
  EXPECT_TRUE(IsServerRegistrationCommand({"-Q", "79001234567", "text", "/UnRegServer"}));
  // Embedding and automation switches, an unprefixed word and an empty list are not registration
  // commands.
  EXPECT_FALSE(IsServerRegistrationCommand({"-Embedding"}));
  EXPECT_FALSE(IsServerRegistrationCommand({"-AUTOMATION", "-Q"}));
  EXPECT_FALSE(IsServerRegistrationCommand({"79001234567", "regserver"}));
  EXPECT_FALSE(IsServerRegistrationCommand({}));
}

}  // namespace
}  // namespace quorvel
