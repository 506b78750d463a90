#include "app/run_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_message_boxes.h"

namespace quorvel {
namespace {

using testing::FakeMessageBoxes;

// Where each kind of notice goes in each mode: the one place that decides it.
TEST(RunNoticesTest, EachKindGoesWhereTheModeSendsIt) {
  struct Case {
    NoticeKind kind;
    bool quiet, debugMode, debugMessages;
    bool boxed, logged;
  } cases[] = {
      {NoticeKind::kDiagnostic, false, false, false, false, false},
      {NoticeKind::kDiagnostic, true, true, false, false, true},
      // The boxes of -DM are shown in quiet mode too.
      {NoticeKind::kDiagnostic, true, false, true, true, false},
      {NoticeKind::kDebugNote, false, false, true, false, false},
      {NoticeKind::kDebugNote, true, true, true, false, true},
      {NoticeKind::kFailure, false, false, false, true, false},
      {NoticeKind::kFailure, true, true, true, false, false},
      {NoticeKind::kAlways, true, false, false, true, false},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    settings.quiet = c.quiet;
    settings.debugMode = c.debugMode;
    settings.debugMessages = c.debugMessages;
    FakeMessageBoxes boxes;
    std::vector<std::string> log;
    RunNotices notices(settings, boxes, [&log](const std::string& entry) { log.push_back(entry); });
    notices.Tell({c.kind, "text", MessageIcon::Error});
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.kind) << c.quiet << c.debugMode << c.debugMessages);
    EXPECT_EQ(boxes.shown.size(), c.boxed ? 1u : 0u);
    if (c.boxed) {
      EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Error);
    }
    EXPECT_EQ(log, c.logged ? std::vector<std::string>{"text"} : std::vector<std::string>{});
  }
}

// A diagnostic is shown before it is logged, whoever gives it, so that a box and the log
// entries that follow it keep one order.
TEST(RunNoticesTest, ADiagnosticIsShownThenLogged) {
  RunSettings settings;
  settings.debugMode = true;
  settings.debugMessages = true;
  FakeMessageBoxes boxes;
  std::vector<std::string> events;
  boxes.onShow = [&events](const std::string& text) { events.push_back("box " + text); };
  RunNotices notices(settings, boxes,
                     [&events](const std::string& entry) { events.push_back("log " + entry); });
  notices.Diagnose("Phone: 7");
  notices.Tell({NoticeKind::kDiagnostic, "Request: x", MessageIcon::None});
  EXPECT_EQ(events, (std::vector<std::string>{"box Phone: 7", "log Phone: 7", "box Request: x",
                                              "log Request: x"}));
  EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Information);
  EXPECT_EQ(boxes.shown[1].icon, MessageIcon::None);
}

}  // namespace
}  // namespace quorvel
