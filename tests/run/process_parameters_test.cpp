/*
 * Checks how ParametersFromArgv turns argv into UTF-8 parameters: empty entries are dropped and
 * Windows-1251 bytes are recoded.
 */
#include "run/process_parameters.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ParametersFromArgvTest, DropsEmptyArgumentsAndReadsWindows1251AsUtf8) {
  const char* argv[] = {"/usr/bin/quorvel", "",        "-J",   "мтс", "",
                        "\xCF\xF0\xE8",     "Grüße 😀", nullptr};
  EXPECT_EQ(ParametersFromArgv(7, argv),
            (std::vector<std::string>{"/usr/bin/quorvel", "-J", "мтс", "При", "Grüße 😀"}));
  const char* none[] = {nullptr};
  // A zero count still yields one element, an empty string, in the place of the program path.
  EXPECT_EQ(ParametersFromArgv(0, none), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace quorvel
