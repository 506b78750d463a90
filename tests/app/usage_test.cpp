/*
 * Checks the shape of the usage text: its line count with CR LF breaks, no trailing break, key
 * phrases and the application title prefix.
 */
#include "app/usage.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(UsageTest, UsageTextHas29LinesAndTheTitleTheVersion) {
  std::string usage = UsageText();
  // Lines are counted as CR LF separators plus one, so 29 lines means 28 separators and no break
  // after the last line.
  size_t lines = 1;
  for (size_t at = usage.find("\r\n"); at != std::string::npos; at = usage.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 29u);
  EXPECT_NE(usage.back(), '\n');
  EXPECT_EQ(usage.find('\n'), usage.find("\r\n") + 1);
  // The scenario lines spell "скрипт" with a Latin c.
  EXPECT_NE(usage.find(" c" + std::string("криптами")), std::string::npos);
  EXPECT_NE(usage.find("- c" + std::string("крипт для")), std::string::npos);
  EXPECT_EQ(usage.rfind("Отправка SMS-сообщений", 0), 0u);
  EXPECT_NE(usage.find("\r\n\t\t [-S <ScriptPath>] [-L] [-LF <LogFile>]\r\n"), std::string::npos);
  EXPECT_NE(usage.find("символы \"\\n\" в тексте)."), std::string::npos);
  EXPECT_EQ(ApplicationTitle().rfind("QUORVEL+ v", 0), 0u);
}

}  // namespace
}  // namespace quorvel
