/*
 * Tests how one run-log line is built: the time stamp as day.month.two-digit year and time, a tab,
 * an optional mark and tab, then the text.
 */
#include "support/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "support/text_codec.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using testing::FakeClock;
using testing::FakeMessageBoxes;
using testing::ReadFileBytes;
using testing::TempDir;

TEST(BuildLogLineTest, FormatsStampMarkAndText) {
  FakeClock clock;  // 06.12.26 09:30:05
  // Line breaks in the text become blanks and runs of blanks collapse to one, while tabs stay as
  // given. For example "one\r\ntwo" gives "one two" and "a   b " gives "a b ". A mark is squeezed
  // the same way, and with markFlag set an empty mark still leaves its tab.
  const struct {
    bool markFlag;
    const char* mark;
    const char* text;
    const char* line;
  } cases[] = {
      {false, "", "Phone: 79001234567", "06.12.26 09:30:05\tPhone: 79001234567"},
      {true, "A1", "Phone: 1", "06.12.26 09:30:05\tA1\tPhone: 1"},
      {true, "", "x", "06.12.26 09:30:05\t\tx"},
      {false, "", "", "06.12.26 09:30:05\t"},
      {true, "M", "", "06.12.26 09:30:05\tM\t"},
      {false, "", "one\r\ntwo", "06.12.26 09:30:05\tone two"},
      {false, "", "a\rb\nc", "06.12.26 09:30:05\ta b c"},
      {false, "", "a   b ", "06.12.26 09:30:05\ta b "},
      {false, "", " \r\n ", "06.12.26 09:30:05\t "},
      {false, "", "a\t\tb", "06.12.26 09:30:05\ta\t\tb"},
      {true, "two  blanks", "x", "06.12.26 09:30:05\ttwo blanks\tx"},
      {false, "", "s\tOK\t\tmsg", "06.12.26 09:30:05\ts\tOK\t\tmsg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildLogLine(clock.now, c.markFlag, c.mark, c.text), c.line) << c.text;
  }
}

// The two ends of a century check zero padding in every field and that 2099 prints as 99.
TEST(BuildLogLineTest, StampUsesTwoDigitsEverywhere) {
  FakeClock clock;
  clock.Set(2000, 1, 2, 0, 4, 9);
  EXPECT_EQ(FormatLogTimeStamp(clock.now), "02.01.00 00:04:09");
  clock.Set(2099, 12, 31, 23, 59, 59);
  EXPECT_EQ(FormatLogTimeStamp(clock.now), "31.12.99 23:59:59");
}

}  // namespace
}  // namespace quorvel
