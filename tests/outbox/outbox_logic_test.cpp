// The outbox's own logic: the message file, the back-off on a virtual clock, the rate limit,
// crash recovery and the webhook's reading, with a fake sender over a real folder.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "outbox/commands.h"
#include "outbox/dispatcher.h"
#include "outbox/program_sender.h"
#include "outbox/result_record.h"
#include "outbox/shown_text.h"
#include "outbox/webhook.h"
#include "tests/testing/process_runner.h"

namespace quorvel::outbox {
namespace {

using quorvel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A clock whose time moves only when a test sets now. Each back-off and rate-limit step can then
// be hit to the second without waiting.
class FakeClock : public Clock {
 public:
  Seconds Now() const override { return now; }
  // The starting time is an arbitrary fixed count of seconds. Tests move it forward by hand, for
  // example to one second before a wake time and then onto it.
  Seconds now = 1'800'000'000;
};

// Builds the result a sender returns. Progress is left empty unless a test needs a partly sent
// message to carry its rest and next piece number.
AttemptResult Answer(Outcome outcome, std::string reason,
                     std::optional<SentPieces> progress = std::nullopt) {
  return {outcome, std::move(reason), std::move(progress)};
}

// Answers each phone from its own list of results, the last one repeated; records the calls
// and the text and first piece each was given.
class FakeSender : public Sender {
 public:
  // Records the phone and the text and first piece it was handed before answering. Tests can then
  // check both how often a phone was tried and which rest of its text each attempt started from.
  AttemptResult Send(const Message& message) override {
    calls.push_back(message.phone);
    given.emplace_back(message.TextToSend(), message.nextPiece);
    // operator[] adds an empty list for a phone with no script. Such a phone is always answered as
    // sent with reason "ok".
    std::deque<AttemptResult>& answers = script[message.phone];
    if (answers.empty()) return Answer(Outcome::Sent, "ok");
    AttemptResult result = answers.front();
    // The last scripted answer is never removed, so it repeats. For example, a single Passing
    // answer keeps the message failing until the dispatcher gives up.
    if (answers.size() > 1) answers.pop_front();
    return result;
  }
  // Answers per phone, taken from the front and consumed by Send.
  std::map<std::string, std::deque<AttemptResult>> script;
  // Phones in the order Send was called, duplicates kept, so retries show up as repeats.
  std::vector<std::string> calls;
  // Pairs of the text handed over and the message's nextPiece at that call.
  std::vector<std::pair<std::string, int>> given;
};

// Gives each test a fresh spool under its own temporary folder, the fake clock and the fake
// sender. Tests drive the dispatcher pass by pass and inspect the files it leaves.
class OutboxDispatcherTest : public ::testing::Test {
 protected:
  // ASSERT inside SetUp ends the test before its body runs if the spool folders cannot be made.
  void SetUp() override {
    ErrorOr<void> prepared = spool_.Prepare();
    ASSERT_TRUE(prepared) << prepared.Reason();
  }

  // Drops a new message into the incoming folder the way the send command would, with every time
  // stamp set to the virtual now. The dispatcher can then attempt it on its very first pass. It
  // returns the id so the test can find the file later.
  std::string Queue(const std::string& phone, const std::string& scenario = "demo") {
    Message message;
    message.id = NewMessageId(clock_.now);
    message.state = State::Incoming;
    message.phone = phone;
    // An empty scenario leaves the message with no scenario at all, not with an empty name.
    if (!scenario.empty()) message.scenarios = {scenario};
    message.text = "text for " + phone;
    message.created = message.since = message.nextAttempt = clock_.now;
    message.queuedBy = getuid();  // as send records it
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    ErrorOr<void> dropped = spool_.Drop(message);
    EXPECT_TRUE(dropped) << dropped.Reason();
    return message.id;
  }

  // Looks a message up in whichever state folder holds it and loads it. It returns an empty
  // Message after reporting a failure, so a test goes on and fails on its own checks instead of
  // crashing.
  Message Find(const std::string& id) {
    auto where = spool_.Find(id);
    EXPECT_TRUE(where) << where.Reason();
    if (!where) return {};
    auto message = spool_.Load(where->first, id);
    EXPECT_TRUE(message) << message.Reason();
    // The state written inside the file must match the folder it sits in. A file whose line says
    // sending but which still sits in queued is the crash case tested below.
    EXPECT_EQ(message->state, where->first) << "the state line and the folder disagree";
    return message ? *message : Message{};
  }

  // Each call builds a new dispatcher over the same spool, clock and sender. Tests that need state
  // kept between passes reuse one dispatcher rather than calling this again.
  Dispatcher MakeDispatcher(RetryPolicy policy = {}) {
    Dispatcher dispatcher(spool_, clock_, sender_, policy);
    // The log lambda captures this, so it writes into the fixture's log_ and must not outlive the
    // fixture. Each line gets a newline, which the tests below match on.
    dispatcher.SetLog([this](const std::string& line) { log_ += line + "\n"; });
    return dispatcher;
  }

  // Declared before spool_ on purpose. Members are built in declaration order, and spool_ is built
  // from a path inside dir_.
  TempDir dir_;
  Spool spool_{dir_.File("outbox")};
  FakeClock clock_;
  FakeSender sender_;
  std::string log_;
};

// Six failures in a row give 60, 120, 240, 480, then 960 capped to 600, then 600 again.
TEST(OutboxRetryPolicyTest, DoublesFromTheFirstDelayUpToTheCap) {
  RetryPolicy policy;
  policy.firstDelay = 60;
  policy.maxDelay = 600;
  std::vector<Seconds> delays;
  for (int failed = 1; failed <= 6; ++failed) delays.push_back(policy.DelayAfter(failed));
  EXPECT_THAT(delays, ElementsAre(60, 120, 240, 480, 600, 600));
}

// Writes a message with awkward text, a multi-line reason and a partly sent rest, and reads it
// back. It then checks that damaged or inconsistent files are refused with a reason naming what is
// wrong.
TEST(OutboxMessageFileTest, RoundTripsAndRefusesDamagedFiles) {
  Message m;
  m.id = NewMessageId(1'800'000'000);
  m.phone = "+79001234567";
  m.scenarios = {"a", "b"};
  m.asTyped = true;
  m.created = m.since = m.nextAttempt = 1'800'000'000;
  m.attempts = 3;
  m.maybeSent = true;
  m.reason = "line one\nline two";
  m.AddEvent(1'800'000'000, "queued");
  m.text = "Привет\nKey: not a header\nText:\n";
  // The rest of a message whose first pieces went keeps every character on its one line.
  m.nextPiece = 2;
  // The rest holds a backslash-n pair, a percent sign, a tab, a control byte and a real newline.
  // All of them must survive on one header line.
  m.unsent = "rest\\n100%\ttab\x01\nend";
  // The expected line shows the encoding. % becomes %25, tab %09, byte 1 %01 and newline %0A,
  // while the backslash stays as it is. A literal backslash-n is then never confused with a line
  // break.
  EXPECT_THAT(FormatMessage(m),
              HasSubstr("\nNext-Piece: 2\nUnsent: rest\\n100%25%09tab%01%0Aend\n"));
  auto back = ParseMessage(FormatMessage(m));
  ASSERT_TRUE(back) << back.Reason();
  EXPECT_EQ(back->text, m.text);
  EXPECT_EQ(back->nextPiece, 2);
  EXPECT_EQ(back->unsent, m.unsent);
  EXPECT_EQ(back->TextToSend(), m.unsent);
  // A reason's line breaks are turned into single blanks when written, so it comes back as one
  // line.
  EXPECT_EQ(back->reason, "line one line two");
  // Formatting what was parsed and parsing it again must give the same file, so rewriting a
  // message never changes it further.
  EXPECT_EQ(FormatMessage(*back), FormatMessage(*ParseMessage(FormatMessage(*back))));
  // asTyped becomes "-T", and each scenario becomes its own "-J" and name pair, in the order they
  // were given.
  EXPECT_THAT(back->Switches(), ElementsAre("-T", "-J", "a", "-J", "b"));

  std::string good = FormatMessage(m);
  // Each damaged file is paired with a fragment its refusal reason must contain. Next-Piece and
  // Unsent must come together, Next-Piece may not be 0, and Unsent may not hold a stray or
  // malformed percent escape.
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "no \"Text:\""},
      {good.substr(0, good.find("Text:")), "no \"Text:\""},
      {"garbage\nText:\nx", "not \"Key: value\""},
      {"Id: 1\nPhone: 1234\nCreated: 2026-12-13T15:45:01Z\nText:\nx", "bad line \"Id: 1\""},
      {"Id: " + m.id + "\nPhone: abc\nText:\n", "bad line \"Phone: abc\""},
      {"Id: " + m.id + "\nPhone: 1234\nText:\n", "missing"},
      {"Id: " + m.id + "\nPhone: 1234\nCreated: yesterday\nText:\n", "bad line"},
      {"Id: " + m.id + "\nPhone: 1234\nScenario: -Q\nText:\n", "bad line"},
      {"Id: " + m.id + "\nState: lost\nText:\n", "bad line"},
      {"Id: " + m.id + "\nColour: red\nText:\n", "bad line"},
      {"Id: " + m.id + "\nPhone: 1234\nCreated: 2026-12-13T15:45:01Z\nNext-Piece: 1\nText:\n",
       "without an Unsent line"},
      {"Id: " + m.id + "\nPhone: 1234\nCreated: 2026-12-13T15:45:01Z\nUnsent: x\nText:\n",
       "without an Unsent line"},
      {"Id: " + m.id + "\nNext-Piece: 0\nText:\n", "bad line"},
      {"Id: " + m.id + "\nUnsent: 50%\nText:\n", "bad line"},
      {"Id: " + m.id + "\nUnsent: %zz\nText:\n", "bad line"},
  };
  // The reason is checked too, so a file refused for the wrong reason still fails the test.
  for (const Case& c : cases) {
    auto parsed = ParseMessage(c.text);
    EXPECT_FALSE(parsed) << c.text;
    EXPECT_THAT(parsed.Reason(), HasSubstr(c.why)) << c.text;
  }
  // A file written before messages kept their rest has neither line, and is sent whole.
  auto older = ParseMessage("Id: " + m.id + "\nPhone: 1234\nCreated: 2026-12-13T15:45:01Z\n" +
                            "Attempts: 1\nText:\nwhole");
  ASSERT_TRUE(older) << older.Reason();
  // With neither line present, nextPiece stays 0 and TextToSend falls back to the whole text.
  EXPECT_EQ(older->nextPiece, 0);
  EXPECT_EQ(older->TextToSend(), "whole");
}

// Blanks, brackets and dashes are removed from a phone and a leading + is kept. Letters, a +
// anywhere but first, too few digits or 21 digits are refused.
TEST(OutboxMessageFileTest, PhonesAndIds) {
  EXPECT_EQ(NormalizePhone("+7 (900) 123-45-67"), "+79001234567");
  for (const char* bad : {"", "+", "123", "12a45", "1+2345", "123456789012345678901"})
    EXPECT_FALSE(NormalizePhone(bad)) << bad;
  std::string id = NewMessageId(1'800'000'000);
  EXPECT_TRUE(IsMessageId(id)) << id;
  // Two ids made from the same second still differ, so messages queued together do not overwrite
  // each other.
  EXPECT_NE(NewMessageId(1'800'000'000), id);
  // A path, upper-case hex, a hex part one digit short and a letter in the time part are each
  // refused. A name that passes can therefore safely become a file name in a spool folder.
  for (const char* bad : {"", "../etc/passwd", "20261213T154501-0123456789ABCDEF",
                          "20261213T154501-0123456789abcde", "2026121XT154501-0123456789abcdef"})
    EXPECT_FALSE(IsMessageId(bad)) << bad;
}

// The names a -J may carry, and why the others are refused: the first two lead quorvel out of
// the scenario folder to a script in the drop folder.
struct ScenarioNameCase {
  std::string name;
  const char* why;  // nullptr: a good name
};

// Shared by the name check test and the dispatcher test below. The static is built once and
// returned by reference. The first two names reach a file in the drop folder, by a relative climb
// and by an absolute path.
const std::vector<ScenarioNameCase>& ScenarioNameCases() {
  static const std::vector<ScenarioNameCase> cases = {
      {"../../../../../../var/spool/quorvel/incoming/.x", "it holds a \"/\""},
      {"/var/spool/quorvel/incoming/.x", "it holds a \"/\""},
      {"sub/name", "it holds a \"/\""},
      {".x", "it begins with \".\""},
      {"..", "it begins with \".\""},
      {"-Q", "it begins with \"-\""},
      {"a\nb", "a blank or a control character"},
      {"a\x1b[2Jb", "a blank or a control character"},
      {"a\x7f", "a blank or a control character"},
      {"two words", "a blank or a control character"},
      {"", "it is empty"},
      {std::string(kMaxScenarioName + 1, 'a'), "longer than 100 bytes"},
      {std::string(kMaxScenarioName, 'a'), nullptr},
      {"demo_post", nullptr},
      {"мой-шлюз.v2", nullptr},
  };
  return cases;
}

// Each bad name must fail with its own reason. Each good one, including one exactly
// kMaxScenarioName bytes long and one in non-ASCII letters, must pass.
TEST(OutboxMessageFileTest, AScenarioNameIsAPlainNameOfTheScenarioFolder) {
  for (const ScenarioNameCase& c : ScenarioNameCases()) {
    ErrorOr<void> checked = CheckScenarioName(c.name);
    EXPECT_EQ(checked.HasValue(), c.why == nullptr) << c.name;
    if (c.why == nullptr) continue;
    EXPECT_THAT(checked.Reason(), HasSubstr(c.why)) << c.name;
    // The reason shows the name and never carries its control characters.
    EXPECT_THAT(checked.Reason(), HasSubstr("not a scenario name: \"" + Shown(c.name) + "\""));
    // A raw newline, escape or delete byte in a reason would reach the log and the terminal as is.
    EXPECT_EQ(checked.Reason().find_first_of("\n\x1b\x7f"), std::string::npos) << c.name;
  }
  // CheckScenarios checks every scenario of a message. The bad one is named even when a good one
  // comes first.
  Message m;
  m.scenarios = {"demo_post", "../x"};
  EXPECT_THAT(CheckScenarios(m).Reason(), HasSubstr("\"../x\""));
}

// Queued-By-Uid is written only when queuedBy holds a value. A file without it still parses, with
// queuedBy empty.
TEST(OutboxMessageFileTest, TheWritersUidIsRecordedAndOlderFilesWithoutItStillRead) {
  Message m;
  m.id = NewMessageId(1'800'000'000);
  m.phone = "79001234567";
  m.created = 1'800'000'000;
  m.queuedBy = 1001;
  EXPECT_THAT(FormatMessage(m), HasSubstr("\nQueued-By-Uid: 1001\n"));
  auto back = ParseMessage(FormatMessage(m));
  ASSERT_TRUE(back) << back.Reason();
  EXPECT_EQ(back->queuedBy, 1001u);
  m.queuedBy.reset();
  EXPECT_THAT(FormatMessage(m), ::testing::Not(HasSubstr("Queued-By")));
  auto older = ParseMessage(FormatMessage(m));
  ASSERT_TRUE(older) << older.Reason();
  EXPECT_FALSE(older->queuedBy);
  // A uid line that is empty, negative, not a number, the all-ones 32-bit value or too large for
  // 32 bits makes the whole file unreadable.
  for (const char* bad : {"", "-1", "x", "4294967295", "99999999999"}) {
    auto parsed = ParseMessage("Id: " + m.id + "\nPhone: 1234\nCreated: 2026-12-13T15:45:01Z\n" +
                               "Queued-By-Uid: " + bad + "\nText:\n");
    EXPECT_FALSE(parsed) << bad;
  }
}

// Shown writes control characters out as escapes and leaves everything else, including non-ASCII
// text and a literal backslash, unchanged.
TEST(OutboxShownTextTest, ControlCharactersAreWrittenOutAndEverythingElseKept) {
  struct Case {
    // Each case holds the input, its form with every line break written out, and its form with
    // line breaks kept.
    std::string text, escaped, kept;
  } cases[] = {
      {"plain текст \\n 100%", "plain текст \\n 100%", "plain текст \\n 100%"},
      {"x\n20261213T154501-0123456789abcdef +79001234567: attempt 1: sent",
       "x\\n20261213T154501-0123456789abcdef +79001234567: attempt 1: sent",
       "x\n20261213T154501-0123456789abcdef +79001234567: attempt 1: sent"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"a\rb\tc", "a\\rb\\tc", "a\\rb\tc"},
      {std::string("nul\0\x7f", 5), "nul\\x00\\x7f", "nul\\x00\\x7f"},
      // CSI as one UTF-8 character, U+009B.
      {"\xc2\x9b"
       "2J \xc2\xa0",
       "\\u009b2J \xc2\xa0", "\\u009b2J \xc2\xa0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(c.text), c.escaped) << c.text;
    EXPECT_EQ(Shown(c.text, LineBreaks::Kept), c.kept) << c.text;
    // Shown leaves backslashes alone, so showing a shown text changes nothing.
    EXPECT_EQ(Shown(Shown(c.text)), Shown(c.text)) << c.text;
  }
}

// Checks the order in which the outbox folder is chosen: the option, then QUORVEL_OUTBOX, then the
// system folder, then XDG_DATA_HOME, then the home directory from the password database.
TEST(OutboxChoiceTest, OptionThenVariableThenSystemThenTheHomeOfThePasswordDatabase) {
  TempDir dir;
  // This changes the process environment, and the test unsets each variable again. QUORVEL_OUTBOX
  // is set with overwrite, so any value already present does not mask the case.
  setenv("QUORVEL_OUTBOX", "/from/variable", 1);
  EXPECT_EQ(ChooseOutbox("/from/option", dir.path())->path, "/from/option");
  EXPECT_EQ(ChooseOutbox("", dir.path())->path, "/from/variable");
  unsetenv("QUORVEL_OUTBOX");
  // The second argument names the system folder. Here it is a folder that exists, so it wins once
  // no option or variable is set.
  EXPECT_EQ(ChooseOutbox("", dir.path())->source, "system");
  setenv("XDG_DATA_HOME", "/data", 1);
  // dir.File("none") is a path in the temporary folder that the test never creates, so the system
  // choice is passed over.
  EXPECT_EQ(ChooseOutbox("", dir.File("none"))->path, "/data/quorvel/outbox");
  // A monitoring system's script runs with no environment at all.
  unsetenv("XDG_DATA_HOME");
  std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  // HOME is put back before the ASSERT that follows. A failed ASSERT returns at once, which would
  // otherwise leave later tests without HOME.
  unsetenv("HOME");
  auto choice = ChooseOutbox("", dir.File("none"));
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  ASSERT_TRUE(choice) << choice.Reason();
  // With no HOME, the home comes from getpwuid for the current uid.
  EXPECT_EQ(choice->path, std::string(getpwuid(getuid())->pw_dir) + "/.local/share/quorvel/outbox");
}

TEST(OutboxDurationTest, Units) {
  Seconds s = 0;
  EXPECT_TRUE(ParseDuration("90", s) && s == 90);
  EXPECT_TRUE(ParseDuration("15m", s) && s == 900);
  EXPECT_TRUE(ParseDuration("2h", s) && s == 7200);
  EXPECT_TRUE(ParseDuration("1d", s) && s == 86400);
  // Only a whole non-negative number, with an optional m, h or d suffix, is accepted. A bare unit,
  // an unknown unit, a sign or a fraction is refused.
  for (const char* bad : {"", "m", "1x", "-5", "1.5h"}) EXPECT_FALSE(ParseDuration(bad, s)) << bad;
}

// Refused is retried like Passing. Three failures give waits of 60, 120 and 240 seconds, 420 in
// all, before the fourth attempt is accepted.
TEST_F(OutboxDispatcherTest, RetriesWithBackOffUntilSentThenNeverAgain) {
  std::string id = Queue("79001111111");
  sender_.script["79001111111"] = {
      Answer(Outcome::Passing, "gateway down"), Answer(Outcome::Refused, "gateway said no"),
      Answer(Outcome::Passing, "gateway down"), Answer(Outcome::Sent, "accepted")};
  Dispatcher dispatcher = MakeDispatcher();
  Seconds start = clock_.now;
  std::vector<Seconds> waits;
  // The loop is bounded at ten passes, so a dispatcher that keeps returning a wake time cannot
  // hang the test.
  for (int pass = 0; pass < 10; ++pass) {
    auto wake = dispatcher.Pass();
    if (!wake) break;
    // A wake time is recorded relative to now, so waits holds the delay chosen after each failure.
    waits.push_back(*wake - clock_.now);
    // A pass before the time sends nothing.
    clock_.now = *wake - 1;
    // A pass one second early must not call the sender.
    size_t calls = sender_.calls.size();
    dispatcher.Pass();
    EXPECT_EQ(sender_.calls.size(), calls);
    clock_.now = *wake;
  }
  EXPECT_THAT(waits, ElementsAre(60, 120, 240));
  Message m = Find(id);
  EXPECT_EQ(m.state, State::Sent);
  EXPECT_EQ(m.attempts, 4);
  EXPECT_EQ(m.reason, "accepted");
  EXPECT_FALSE(m.maybeSent);
  EXPECT_EQ(sender_.calls.size(), 4u);
  EXPECT_THAT(m.history.back(), HasSubstr("attempt 4: sent"));
  // 60 + 120 + 240 = 420 seconds of virtual time from queueing to the accepting attempt.
  EXPECT_EQ(clock_.now - start, 420);
  clock_.now += 86400;
  // A day later there is nothing left to wake for and the sender is not called again.
  EXPECT_FALSE(dispatcher.Pass());
  EXPECT_EQ(sender_.calls.size(), 4u);
}

// With maxAge 3600 and maxDelay 900, a message that only ever meets Passing is failed once the
// next attempt would be an hour old. It keeps the last sender reason.
TEST_F(OutboxDispatcherTest, GivesUpAtTheMaximumAgeWithTheLastReason) {
  std::string id = Queue("79002222222");
  sender_.script["79002222222"] = {Answer(Outcome::Passing, "no connection")};
  RetryPolicy policy;
  policy.maxAge = 3600;
  policy.maxDelay = 900;
  Dispatcher dispatcher = MakeDispatcher(policy);
  // The loop stops when Pass returns no wake time, which happens once the message is Failed. The
  // clock then rests at the seventh attempt, 2700 seconds after queueing.
  Seconds created = clock_.now;
  while (auto wake = dispatcher.Pass()) clock_.now = *wake;
  Message m = Find(id);
  EXPECT_EQ(m.state, State::Failed);
  EXPECT_EQ(m.reason, "no connection");
  EXPECT_LT(clock_.now - created, 3600);
  // 0, 60, 180, 420, 900, 1800, 2700 (the cap), and the next would pass the hour.
  EXPECT_EQ(m.attempts, 7);
  EXPECT_THAT(m.history.back(), HasSubstr("maximum age"));
}

// Lasting fails on the first attempt with attempts 1. Unknown goes back to queued with maybeSent
// set, because the text may already have gone out.
TEST_F(OutboxDispatcherTest, LastingFailsAtOnceUnknownIsRetriedAndMarked) {
  std::string lasting = Queue("79003333333");
  std::string unknown = Queue("79003333334");
  sender_.script["79003333333"] = {Answer(Outcome::Lasting, "no such scenario")};
  sender_.script["79003333334"] = {Answer(Outcome::Unknown, "the page crashed"),
                                   Answer(Outcome::Sent, "")};
  Dispatcher dispatcher = MakeDispatcher();
  // One pass tries both messages. The wake it returns belongs to the Unknown message, the only one
  // still queued.
  auto wake = dispatcher.Pass();
  Message m = Find(lasting);
  EXPECT_EQ(m.state, State::Failed);
  EXPECT_EQ(m.attempts, 1);
  EXPECT_EQ(m.reason, "no such scenario");
  m = Find(unknown);
  EXPECT_EQ(m.state, State::Queued);
  EXPECT_TRUE(m.maybeSent);
  EXPECT_EQ(m.reason, "the page crashed");
  EXPECT_THAT(m.history.back(), HasSubstr("may have been sent"));
  ASSERT_TRUE(wake);
  clock_.now = *wake;
  // Once the retry is sent nothing is queued, so no wake time comes back.
  EXPECT_FALSE(dispatcher.Pass());
  m = Find(unknown);
  EXPECT_EQ(m.state, State::Sent);
  // maybeSent survives a later success. The flag still warns that the recipient may have the text
  // twice.
  EXPECT_TRUE(m.maybeSent);
  EXPECT_EQ(m.reason, "");
  EXPECT_THAT(sender_.calls,
              ::testing::UnorderedElementsAre("79003333333", "79003333334", "79003333334"));
}

// A multi-piece message keeps the rest and the next piece number from the last attempt that
// brought progress. An attempt without progress, such as Passing here, resends the same rest.
TEST_F(OutboxDispatcherTest, AMessageOfSeveralPiecesGoesOnFromTheFirstPieceNotAccepted) {
  std::string id = Queue("79003333335");
  // The attempts are: whole text from 0; refused after piece 0, rest from 1; no progress; cut
  // after piece 1, rest from 2; then sent.
  sender_.script["79003333335"] = {
      Answer(Outcome::Refused, "busy", SentPieces{"piece two\\npiece three", 1}),
      Answer(Outcome::Passing, "no answer", std::nullopt),
      Answer(Outcome::Unknown, "cut", SentPieces{"piece three", 2}),
      Answer(Outcome::Sent, "", std::nullopt)};
  Dispatcher dispatcher = MakeDispatcher();
  while (auto wake = dispatcher.Pass()) {
    Message m = Find(id);
    EXPECT_GT(m.nextPiece, 0);
    // What is left survives in the file, beside the message as it was handed over.
    EXPECT_EQ(m.text, "text for 79003333335");
    clock_.now = *wake;
  }
  using Given = std::pair<std::string, int>;
  // The second and third calls get the same rest because the Passing answer carried no progress.
  // The fourth call starts at piece 2.
  EXPECT_THAT(sender_.given,
              ElementsAre(Given{"text for 79003333335", 0}, Given{"piece two\\npiece three", 1},
                          Given{"piece two\\npiece three", 1}, Given{"piece three", 2}));
  Message m = Find(id);
  EXPECT_EQ(m.state, State::Sent);
  // Success clears the kept rest and sets the next piece back to 0.
  EXPECT_EQ(m.nextPiece, 0);
  EXPECT_EQ(m.unsent, "");
  EXPECT_THAT(m.history, ::testing::Contains(HasSubstr(
                             "attempt 1: the pieces up to number 0 were accepted; the rest goes "
                             "on from piece 1")));
}

// The record as quorvel writes it, with the parts the cases change.
std::string RecordJson(const std::string& outcome, const std::string& pieces,
                       const std::string& unsent, int next) {
  // Builds a result record with a fixed reason holding an escaped line break, which is JSON \n
  // inside the string. unsent is pasted in raw, so callers escape backslashes for JSON themselves.
  return "{\"status\": 0, \"outcome\": \"" + outcome +
         "\", \"reason\": \"QUORVEL(401) The request got no "
         "answer:\\nnet::ERR_CONNECTION_REFUSED\", "
         "\"scenario\": \"mts\", \"phone\": \"79001234567\", \"pieces\": [" +
         pieces + "], \"unsent\": \"" + unsent +
         "\", \"nextPieceNumber\": " + std::to_string(next) + "}";
}

// A readable record's outcome decides, whatever the exit status. Progress is returned only when
// the outcome is not Sent and the record's next piece number is above 0.
TEST(OutboxResultRecordTest, TheRecordDecidesAndADamagedOneIsNeverReadAsADecision) {
  const std::string sent = R"({"number": 0, "sent": true, "text": "one", "outcome": "sent"})";
  const std::string failed = R"({"number": 1, "sent": false, "text": "1> two"})";
  struct Case {
    std::string json;
    Outcome outcome;
    std::optional<SentPieces> progress;
  } cases[] = {
      {RecordJson("sent", sent, "", 1), Outcome::Sent, std::nullopt},
      {RecordJson("refused", failed, "two", 0), Outcome::Refused, std::nullopt},
      {RecordJson("passing", "", "two", 0), Outcome::Passing, std::nullopt},
      {RecordJson("lasting", "", "two", 0), Outcome::Lasting, std::nullopt},
      {RecordJson("unknown", failed, "two", 0), Outcome::Unknown, std::nullopt},
      // Pieces accepted, then a failure: the rest and its number are kept.
      {RecordJson("refused", sent + "," + failed, "two \\\\n three", 1), Outcome::Refused,
       SentPieces{"two \\n three", 1}},
      {RecordJson("unknown", sent + "," + failed, "two", 1), Outcome::Unknown,
       SentPieces{"two", 1}},
      // Sent without -B leaves the rest unsent by choice: nothing to go on with.
      {RecordJson("sent", sent, "the tail", 1), Outcome::Sent, std::nullopt},
  };
  for (const Case& c : cases) {
    ProgramEnd end;
    // Exit status 200 goes with sent records and 0 with the rest. The outcome still has to come
    // from the record, not from the status.
    end.exitStatus = c.outcome == Outcome::Sent ? 200 : 0;
    // The program's own output is filled in for every case. The expected reasons show it is never
    // used once a record is present.
    end.output = "Ошибка отправки сообщения!\nThe gateway gave an unexpected page\n";
    end.record = c.json;
    // For the kept-rest case the C++ text "two \\\\n three" is the JSON escape of a backslash.
    // Decoded, it gives the rest two \n three with a literal backslash.
    AttemptResult result = DecideAttempt(end);
    EXPECT_EQ(result.outcome, c.outcome) << c.json;
    EXPECT_EQ(result.progress.has_value(), c.progress.has_value()) << c.json;
    // Both the rest and its piece number must match.
    if (result.progress && c.progress) {
      EXPECT_EQ(result.progress->unsent, c.progress->unsent);
      EXPECT_EQ(result.progress->nextPiece, c.progress->nextPiece);
    }
    // The record's reason, its lines joined, never quorvel's boxes; a send keeps none.
    EXPECT_EQ(result.reason,
              c.outcome == Outcome::Sent
                  ? ""
                  : "QUORVEL(401) The request got no answer: / net::ERR_CONNECTION_REFUSED")
        << c.json;
  }

  // A record that is damaged or lacks a field decides nothing: the end without a record does.
  struct Bad {
    std::string json;
    const char* why;
  } bad[] = {
      {"", "is not JSON"},
      {"{\"outcome\": \"sent\"", "is not JSON"},
      {"[]", "is not a JSON object"},
      {R"({"reason": "", "pieces": [], "unsent": "", "nextPieceNumber": 0})", "has no outcome"},
      {R"({"outcome": 3, "reason": "", "pieces": [], "unsent": "", "nextPieceNumber": 0})",
       "has no outcome"},
      {R"({"outcome": "delivered", "reason": "", "pieces": [], "unsent": "", "nextPieceNumber": 0})",
       "unknown outcome \"delivered\""},
      {R"({"outcome": "sent", "pieces": [], "unsent": "", "nextPieceNumber": 0})", "has no reason"},
      {R"({"outcome": "sent", "reason": "", "unsent": "", "nextPieceNumber": 0})",
       "has no list of pieces"},
      {R"({"outcome": "sent", "reason": "", "pieces": [{"number": 0}], "unsent": "",
           "nextPieceNumber": 0})",
       "has a piece without"},
      {R"({"outcome": "sent", "reason": "", "pieces": [{"number": -1, "sent": true}],
           "unsent": "", "nextPieceNumber": 0})",
       "has a piece without"},
      {R"({"outcome": "sent", "reason": "", "pieces": [7], "unsent": "", "nextPieceNumber": 0})",
       "has a piece without"},
      {R"({"outcome": "sent", "reason": "", "pieces": [], "nextPieceNumber": 0})",
       "has no unsent text"},
      {R"({"outcome": "sent", "reason": "", "pieces": [], "unsent": ""})",
       "has no next piece number"},
      {R"({"outcome": "sent", "reason": "", "pieces": [], "unsent": "", "nextPieceNumber": "1"})",
       "has no next piece number"},
      {R"({"outcome": "sent", "reason": "", "pieces": [], "unsent": "", "nextPieceNumber": 1.5})",
       "has no next piece number"},
  };
  // A bad record must fail to parse with its reason. DecideAttempt must then treat the attempt as
  // Unknown and carry that reason, rather than reading any outcome from a half-written record.
  for (const Bad& b : bad) {
    ErrorOr<ResultRecord> parsed = ParseResultRecord(b.json);
    EXPECT_FALSE(parsed) << b.json;
    EXPECT_THAT(parsed.Reason(), HasSubstr(b.why)) << b.json;
    ProgramEnd end;
    end.exitStatus = 0;
    end.record = b.json;
    AttemptResult result = DecideAttempt(end);
    EXPECT_EQ(result.outcome, Outcome::Unknown) << b.json;
    EXPECT_THAT(result.reason, HasSubstr(b.why)) << b.json;
  }
}

// Without any record, how the run ended decides. A program that could not start is Passing. A
// timeout, a signal or status 0 is Unknown. Status 200 is Sent.
TEST(OutboxResultRecordTest, WithoutARecordTheWayTheRunEndedDecides) {
  // Builds an ended run with a fixed 600-second limit, which the timeout reason is expected to
  // quote.
  auto ended = [](bool started, int exitStatus, int signal, bool timedOut, std::string output) {
    ProgramEnd end;
    end.started = started;
    end.exitStatus = exitStatus;
    end.signal = signal;
    end.timedOut = timedOut;
    end.timeLimitSeconds = 600;
    end.output = std::move(output);
    return end;
  };
  struct Case {
    ProgramEnd end;
    // Defaults let a case leave out the outcome and reason. Every case here sets both.
    Outcome outcome = Outcome::Sent;
    const char* reason = "";
  } cases[] = {
      {ended(false, -1, 0, false, "cannot run /usr/bin/quorvel: No such file or directory"),
       Outcome::Passing, "cannot run /usr/bin/quorvel"},
      {ended(true, -1, 15, true, ""), Outcome::Unknown, "no end within 600 s"},
      {ended(true, -1, 11, false, "Segmentation fault\n"), Outcome::Unknown,
       "quorvel ended by signal 11: Segmentation fault"},
      {ended(true, 0, 0, false, ""), Outcome::Unknown,
       "quorvel ended with status 0 and no readable"},
      {ended(true, 200, 0, false, ""), Outcome::Sent, "status 200"},
  };
  for (const Case& c : cases) {
    AttemptResult result = DecideAttempt(c.end);
    EXPECT_EQ(result.outcome, c.outcome) << c.reason;
    EXPECT_THAT(result.reason, HasSubstr(c.reason));
    // A run with no record never yields progress, since nothing says which pieces went.
    EXPECT_FALSE(result.progress);
  }
}

// A record left by a run killed at its time limit still counts. Its reason is the limit's reason
// followed by the record's reason, and its progress is kept.
TEST(OutboxResultRecordTest, ARecordLeftAtTheTimeLimitKeepsItsPiecesAndNamesTheLimit) {
  // quorvel ended by the time limit's signal after the first piece was accepted and while the
  // second was under way.
  ProgramEnd end;
  end.exitStatus = 143;
  end.timedOut = true;
  end.timeLimitSeconds = 600;
  // Piece 0 was accepted and piece 1 was not, so the next piece is 1.
  end.record = RecordJson("unknown", R"({"number": 0, "sent": true}, {"number": 1, "sent": false})",
                          "1> two", 1);
  AttemptResult result = DecideAttempt(end);
  EXPECT_EQ(result.outcome, Outcome::Unknown);
  ASSERT_TRUE(result.progress);
  EXPECT_EQ(result.progress->nextPiece, 1);
  EXPECT_THAT(result.reason, ::testing::StartsWith("no end within 600 s: QUORVEL(401)"));
}

// A message left in sending with no lock holder is treated as cut off. It is resent with maybeSent
// set. One whose lock is held is skipped, as another process is taken to be attempting it.
TEST_F(OutboxDispatcherTest, CutOffAttemptIsResentAndMarkedButARunningOneIsLeftAlone) {
  std::string cut = Queue("79004444444");
  std::string running = Queue("79005555555");
  // TakeIncoming moves both messages from incoming to queued. Only then can Store move them from
  // queued into sending.
  MakeDispatcher().TakeIncoming();
  // Both as a crash during an attempt leaves them: in "sending". One's lock is still held, as
  // by another process in the middle of its attempt.
  for (const std::string& id : {cut, running}) {
    // Each is rewritten as a crashed attempt leaves it: state sending, one attempt counted.
    Message m = Find(id);
    m.state = State::Sending;
    m.attempts = 1;
    ErrorOr<void> stored = spool_.Store(m, State::Queued);
    ASSERT_TRUE(stored) << stored.Reason();
  }
  {
    // The lock lives in this block. The pass runs while it is held, and the lock is released
    // before the cut message is examined.
    MessageLock held(spool_, running);
    ASSERT_TRUE(held.held());
    MakeDispatcher().Pass();
    EXPECT_THAT(sender_.calls, ElementsAre("79004444444"));
    // The locked message stays in sending, untouched.
    EXPECT_EQ(Find(running).state, State::Sending);
  }
  Message m = Find(cut);
  EXPECT_EQ(m.state, State::Sent);
  EXPECT_TRUE(m.maybeSent);
  EXPECT_EQ(m.attempts, 2);
  // After the cut-off note the history ends with two more lines for the second attempt. The last
  // says the earlier attempt may have sent the text too.
  EXPECT_THAT(m.history[m.history.size() - 3], HasSubstr("attempt 1 was cut off"));
  EXPECT_THAT(m.history.back(), HasSubstr("may have sent it too"));
  EXPECT_THAT(log_, HasSubstr("may have been sent"));
}

// The state line says sending while the file still sits in queued. The pass must treat this as a
// cut-off attempt and resend with maybeSent.
TEST_F(OutboxDispatcherTest, StateWrittenButNotYetMovedCountsAsCutOff) {
  // A crash between writing "State: sending" and the move into "sending".
  std::string id = Queue("79006666666");
  Dispatcher dispatcher = MakeDispatcher();
  dispatcher.TakeIncoming();
  Message m = Find(id);
  m.state = State::Sending;
  m.attempts = 1;
  // The file is written straight into the queued folder with mode 0600, so the state line and the
  // folder disagree, as after a crash between the write and the move.
  ASSERT_TRUE(WriteSpoolFile(spool_.Folder(State::Queued), id, FormatMessage(m), 0600));
  dispatcher.Pass();
  m = Find(id);
  EXPECT_EQ(m.state, State::Sent);
  EXPECT_TRUE(m.maybeSent);
}

// With at most three sends per scenario per minute, seven messages for one scenario go out 3, 3,
// then 1 across passes. A message for another scenario is not held back by them.
TEST_F(OutboxDispatcherTest, RateLimitHoldsPerScenarioOnTheVirtualClock) {
  std::vector<std::string> storm;
  storm.reserve(7);
  // Phones 79007000000 to 79007000006, all on the scenario "busy".
  for (int i = 0; i < 7; ++i) storm.push_back(Queue("7900700000" + std::to_string(i), "busy"));
  std::string other = Queue("79008888888", "quiet");
  RetryPolicy policy;
  policy.perScenarioPerMinute = 3;
  Dispatcher dispatcher = MakeDispatcher(policy);
  Seconds start = clock_.now;
  auto wake = dispatcher.Pass();
  // Four calls on the first pass: three of "busy" and the one "quiet" message.
  EXPECT_EQ(sender_.calls.size(), 4u);  // three of the storm and the other scenario's one
  EXPECT_EQ(Find(other).state, State::Sent);
  ASSERT_TRUE(wake);
  // The pass wakes exactly one minute after the first sends, when the limit window opens again.
  EXPECT_EQ(*wake, start + 60);
  // At 59 seconds the window is still full, so the pass sends nothing.
  clock_.now = start + 59;
  dispatcher.Pass();
  EXPECT_EQ(sender_.calls.size(), 4u);
  clock_.now = start + 60;
  wake = dispatcher.Pass();
  EXPECT_EQ(sender_.calls.size(), 7u);
  clock_.now = *wake;
  // The last "busy" message goes on the third pass. Nothing remains, so no wake time comes back.
  EXPECT_FALSE(dispatcher.Pass());
  EXPECT_EQ(sender_.calls.size(), 8u);
  for (const std::string& id : storm) EXPECT_EQ(Find(id).state, State::Sent);
}

// Unreadable message files are moved into the damaged folder with a .reason file beside them.
// Other files in the drop folder, and writers' temporary files, are removed silently once an hour
// old. Folders are kept.
TEST_F(OutboxDispatcherTest, DamagedFilesAreSetAsideAndLeftoversGoAfterAnHour) {
  // On the real clock: a leftover's age is counted by the file's change of status too, which
  // only the kernel sets.
  clock_.now = time(nullptr);
  std::string good = Queue("79009999999");
  const std::string incoming = spool_.Folder(State::Incoming);
  // Named like a message but with a bad phone. Its reason file must quote the bad line.
  testing::WriteFileBytes(incoming + "/20261213T154501-0123456789abcdef",
                          "Id: 20261213T154501-0123456789abcdef\nPhone: x\nText:\n");
  // A truncated file in queued with no Text: line. Its reason must mention that.
  testing::WriteFileBytes(spool_.Folder(State::Queued) + "/20261213T154501-fedcba9876543210",
                          "half a fi");
  // Leftovers: no message, so neither read nor told of, and removed once an hour old. A dot
  // file in the drop folder is what a script for "-J ../incoming/.x" would have been.
  const std::vector<std::string> leftovers = {incoming + "/notes.txt", incoming + "/.x.jss",
                                              incoming + "/line\nbreak"};
  // The newline name checks that such names never reach the log.
  for (const std::string& path : leftovers) testing::WriteFileBytes(path, "hello");
  // A writer that died before its rename: its temporary file goes once it is an hour old, by
  // the time it was last written, which an older file keeps.
  std::string stale = incoming + "/.tmp-20261213T154501-0123456789abcdef-7";
  std::string fresh = incoming + "/.tmp-20261213T154502-0123456789abcdef-8";
  testing::WriteFileBytes(stale, "Id: ");
  testing::WriteFileBytes(fresh, "Id: ");
  // The stale temporary file's access and modification times are set 3601 seconds back. It is
  // removed on the first pass, while the fresh one, just written, is kept.
  struct timespec old[2] = {{clock_.now - 3601, 0}, {clock_.now - 3601, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, stale.c_str(), old, 0));
  // A folder is no leftover of this kind: it stays.
  ASSERT_EQ(0, mkdir((incoming + "/.folder").c_str(), 0700));
  // One pass sends the good message, sets the two damaged files aside and removes only the stale
  // temporary file.
  Dispatcher dispatcher = MakeDispatcher();
  dispatcher.Pass();
  EXPECT_THAT(sender_.calls, ElementsAre("79009999999"));
  EXPECT_EQ(Find(good).state, State::Sent);
  EXPECT_THAT(
      testing::ReadFileBytes(spool_.DamagedFolder() + "/20261213T154501-0123456789abcdef.reason"),
      HasSubstr("Phone: x"));
  EXPECT_THAT(
      testing::ReadFileBytes(spool_.DamagedFolder() + "/20261213T154501-fedcba9876543210.reason"),
      HasSubstr("Text:"));
  // The damaged queued file was moved, not copied, so queued is empty.
  EXPECT_TRUE(spool_.Names(State::Queued).empty());
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  for (const std::string& path : leftovers) {
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    // Leftovers are not set aside as damaged files either. The check looks for each name in the
    // damaged folder.
    EXPECT_FALSE(std::filesystem::exists(spool_.DamagedFolder() + path.substr(path.rfind('/'))));
  }
  EXPECT_THAT(log_, ::testing::Not(HasSubstr("notes.txt")));
  EXPECT_THAT(log_, ::testing::Not(HasSubstr("break")));

  // An hour later they are gone, and a message that came meanwhile is taken as usual.
  clock_.now += 3601;
  // A message queued after the jump is still sent on the same pass that removes the old leftovers.
  std::string later = Queue("79008888888");
  dispatcher.Pass();
  EXPECT_EQ(Find(later).state, State::Sent);
  for (const std::string& path : leftovers) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::is_directory(incoming + "/.folder"));
  // Only the kept folder remains, and Names does not list it, so incoming reads as empty.
  EXPECT_EQ(spool_.Names(State::Incoming), std::vector<std::string>{});
}

// Messages naming a scenario outside the scenario folder are caught both when taken from incoming
// and when already queued. They never reach the sender.
TEST_F(OutboxDispatcherTest, AMessageForAScriptOutsideTheScenarioFolderNeverRuns) {
  // Each name in a file written by hand into the drop folder, and in one already queued (as by
  // an outbox from before the names were checked).
  struct Written {
    std::string id, why;
  };
  // The ids expected to be refused, with the reason text each refusal must show, per folder.
  std::vector<Written> incoming, queued;
  int phone = 0;
  for (const ScenarioNameCase& c : ScenarioNameCases()) {
    for (State state : {State::Incoming, State::Queued}) {
      Message m;
      m.id = NewMessageId(clock_.now);
      m.state = state;
      // Phones 79000001001 upward, one per written file, so calls can be told apart.
      m.phone = "7900000" + std::to_string(1000 + ++phone);
      // Each message pairs "demo" with the case's name, so a bad name is caught even when a good
      // scenario comes first.
      m.scenarios = {"demo", c.name};
      m.text = "text";
      m.created = m.since = m.nextAttempt = clock_.now;
      // Written straight to the folder, bypassing Drop, just as a file placed by hand would be.
      testing::WriteFileBytes(spool_.Folder(state) + "/" + m.id, FormatMessage(m));
      // Good names add nothing to the lists. They are expected to be sent.
      if (c.why == nullptr) continue;
      // A name that cannot even stand on its line is a damaged file.
      ErrorOr<Message> parsed = ParseMessage(FormatMessage(m));
      (state == State::Incoming ? incoming : queued)
          .push_back({m.id, parsed ? std::string(c.why) : parsed.Reason()});
    }
  }
  // If the name cannot survive formatting and parsing, the parse reason is expected, as the file
  // is treated as damaged. Otherwise the name check's reason is expected.
  MakeDispatcher().Pass();
  // Only the good names went to quorvel: each once from the drop folder and once from queued/.
  EXPECT_EQ(sender_.calls.size(), 6u) << log_;
  for (const Written& w : incoming) {
    SCOPED_TRACE(w.id + " " + w.why);
    EXPECT_THAT(testing::ReadFileBytes(spool_.DamagedFolder() + "/" + w.id + ".reason"),
                HasSubstr(OneLine(w.why)));
    EXPECT_THAT(log_, HasSubstr(w.id + " set aside into " + spool_.DamagedFolder() + ": "));
  }
  for (const Written& w : queued) {
    SCOPED_TRACE(w.id + " " + w.why);
    // A queued file whose name could not be parsed was set aside as damaged, so there is no
    // message to Find.
    if (std::filesystem::exists(spool_.DamagedFolder() + "/" + w.id)) continue;
    Message m = Find(w.id);
    EXPECT_EQ(m.state, State::Failed);
    // attempts 0 shows the message was failed before any sender call.
    EXPECT_EQ(m.attempts, 0);
    EXPECT_THAT(m.reason, HasSubstr(w.why));
    EXPECT_THAT(m.history.back(), HasSubstr("failed for good before any attempt"));
    EXPECT_THAT(log_, HasSubstr(w.id + " " + m.phone + ": failed for good before any attempt: "));
  }
  // Names from the files reach the log written out, never as themselves.
  EXPECT_EQ(log_.find_first_of("\x1b\x7f\r"), std::string::npos) << log_;
}

// The log and history name the writer from the file's Queued-By-Uid line only when it matches the
// owner and the file has a single name. Otherwise they say the writer cannot be known and give
// what is known.
TEST_F(OutboxDispatcherTest, TheLogNamesTheWriterOnlyByTheDropsOwnRecord) {
  const uid_t self = getuid();
  // Another user ("nobody"), whose files the test can make only when it runs as root.
  const uid_t other = 65534;
  // Falls back to "uid N" when the password database has no entry, as the dispatcher's text is
  // expected to.
  auto name = [](uid_t uid) {
    struct passwd* entry = getpwuid(uid);
    return entry != nullptr ? std::string(entry->pw_name) : "uid " + std::to_string(uid);
  };
  struct Case {
    const char* what;
    std::optional<uid_t> record;
    uid_t owner;
    bool linked;  // a hard link to a file outside the drop folder
    std::string said;
  } cases[] = {
      {"written by send", self, self, false, name(self)},
      {"from before send kept a record", std::nullopt, self, false,
       "a writer who cannot be known: the file does not say who wrote it, and its owner is " +
           name(self)},
      {"a record that names another user", other, self, false,
       name(other) + " as the file says, whose owner is " + name(self) +
           ": the writer cannot be known"},
      {"a hard link to another user's message", other, other, true,
       name(other) + " as the file says, which has 2 names: the writer cannot be known"},
      {"a hard link to another user's file", std::nullopt, other, true,
       "a writer who cannot be known: the file does not say who wrote it, and its owner is " +
           name(other)},
  };
  // Pointers into cases stay valid, since the array outlives the loop over ids.
  std::vector<std::pair<const Case*, std::string>> ids;
  int phone = 0;
  for (const Case& c : cases) {
    // Cases owned by another uid need chown, which only root may do. They are left out when not
    // root and reported by the skip at the end.
    if (c.owner != self && self != 0) continue;
    Message m;
    m.id = NewMessageId(clock_.now);
    m.state = State::Incoming;
    m.phone = "7900000" + std::to_string(2000 + ++phone);
    m.scenarios = {"demo"};
    m.text = "text";
    m.created = m.since = m.nextAttempt = clock_.now;
    m.queuedBy = c.record;
    const std::string dropped = spool_.Folder(State::Incoming) + "/" + m.id;
    const std::string written = c.linked ? dir_.File("elsewhere-" + m.id) : dropped;
    testing::WriteFileBytes(written, FormatMessage(m));
    // The owner is changed on the file as written, before any link is made, so both names share
    // it.
    if (c.owner != self) {
      ASSERT_EQ(0, chown(written.c_str(), c.owner, c.owner)) << c.what;
    }
    if (c.linked) {
      // The drop-folder name becomes a second name of a file outside it, giving a link count of 2.
      ASSERT_EQ(0, link(written.c_str(), dropped.c_str())) << c.what;
    }
    ids.emplace_back(&c, m.id);
  }
  MakeDispatcher().Pass();
  for (const auto& [c, id] : ids) {
    SCOPED_TRACE(c->what);
    Message m = Find(id);
    EXPECT_THAT(log_, HasSubstr(id + " " + m.phone + ": queued by " + c->said + "\n"));
    EXPECT_THAT(m.history, ::testing::Contains(HasSubstr("queued by " + c->said)));
  }
  // The skip comes after the checks, so the cases that could run are still verified.
  if (ids.size() < std::size(cases)) GTEST_SKIP() << "another user's files need root";
}

TEST_F(OutboxDispatcherTest, FilesThatCannotBeSetAsideStayAndAreToldOfOnce) {
  // "damaged" is not a folder (it may be anything an administrator left there), so nothing
  // can be moved into it, whoever the process runs as.
  std::filesystem::remove_all(spool_.DamagedFolder());
  // The damaged path becomes a plain file, so moving anything into it fails with ENOTDIR for any
  // user.
  testing::WriteFileBytes(spool_.DamagedFolder(), "not a folder");
  const std::string foreign = spool_.Folder(State::Incoming) + "/20261213T154501-0123456789abcdef";
  const std::string damaged = spool_.Folder(State::Queued) + "/20261213T154501-fedcba9876543210";
  testing::WriteFileBytes(foreign, "hello");
  testing::WriteFileBytes(damaged, "half a fi");
  std::string good = Queue("79009999999");
  Dispatcher dispatcher = MakeDispatcher();
  dispatcher.Pass();
  EXPECT_EQ(Find(good).state, State::Sent);
  EXPECT_EQ(testing::ReadFileBytes(foreign), "hello");
  EXPECT_EQ(testing::ReadFileBytes(damaged), "half a fi");
  // Each file is logged as staying where it is, with the reason the move failed and why it was to
  // be set aside.
  for (const std::string& path : {foreign, damaged})
    EXPECT_THAT(log_, HasSubstr(path.substr(path.rfind('/') + 1) + " stays in "));
  EXPECT_THAT(log_, HasSubstr("as it cannot be set aside (cannot move it into " +
                              spool_.DamagedFolder() + ": Not a directory): no \"Text:\" line"));
  // Later passes leave them alone and say nothing more; the next message goes as usual.
  std::string logged = log_;
  std::string next = Queue("79008888888");
  clock_.now += 60;
  dispatcher.Pass();
  dispatcher.Pass();
  EXPECT_EQ(Find(next).state, State::Sent);
  EXPECT_EQ(testing::ReadFileBytes(foreign), "hello");
  EXPECT_EQ(testing::ReadFileBytes(damaged), "half a fi");
  // Later passes only append to the log. None of the added lines mentions the kept files again.
  EXPECT_EQ(log_.substr(0, logged.size()), logged);
  EXPECT_THAT(log_.substr(logged.size()), ::testing::Not(HasSubstr("stays in")));
  EXPECT_THAT(sender_.calls, ElementsAre("79009999999", "79008888888"));
}

// Parses a receiver configuration and turns one Alertmanager-style body into one message per alert
// and phone. Malformed bodies and configurations are refused.
TEST(OutboxWebhookTest, ConfigurationTemplateAndAlerts) {
  auto config = ParseWebhookConfig(
      "# comment\n"
      "template = {status}: {alertname} on {instance} {label:team}: {summary}\n"
      "[receiver oncall]\n"
      "phones = +79001234567, 79007654321\n"
      "scenario = demo_post\n"
      "as-typed = yes\n");
  ASSERT_TRUE(config) << config.Reason();
  // at() throws if the section did not become a receiver named oncall, failing the test.
  const Receiver& oncall = config->receivers.at("oncall");
  EXPECT_THAT(oncall.phones, ElementsAre("+79001234567", "79007654321"));
  EXPECT_TRUE(oncall.asTyped);

  nlohmann::json body = {
      {"version", "4"},
      {"status", "firing"},
      {"receiver", "oncall"},
      {"alerts",
       {{{"status", "firing"},
         {"labels", {{"alertname", "DiskFull"}, {"instance", "db1:9100"}, {"team", "ops"}}},
         {"annotations", {{"summary", "disk is 99% full"}}}},
        {{"status", "resolved"}, {"labels", {{"alertname", "Down"}}}}}}};
  // Two alerts times two phones gives four messages, ordered by alert first and then by phone, as
  // the indexes below show.
  auto messages = MessagesFromWebhook(body.dump(), *config);
  ASSERT_TRUE(messages) << messages.Reason();
  ASSERT_EQ(messages->size(), 4u);
  EXPECT_EQ((*messages)[0].text, "firing: DiskFull on db1:9100 ops: disk is 99% full");
  EXPECT_EQ((*messages)[1].phone, "79007654321");
  // The resolved alert has no instance, team or summary. Those fields come out empty, and the
  // expected text has no doubled or trailing blank.
  EXPECT_EQ((*messages)[2].text, "resolved: Down on :");
  EXPECT_THAT((*messages)[2].scenarios, ElementsAre("demo_post"));

  // Refused: an empty or broken body, a non-object, a body with another version, one without
  // alerts, one for an unknown receiver, and one whose alert is not an object.
  for (const char* bad : {"", "[", "[]", "{\"version\":\"3\",\"alerts\":[]}",
                          "{\"version\":\"4\",\"receiver\":\"oncall\"}",
                          "{\"version\":\"4\",\"receiver\":\"nobody\",\"alerts\":[]}",
                          "{\"version\":\"4\",\"receiver\":\"oncall\",\"alerts\":[1]}"})
    EXPECT_FALSE(MessagesFromWebhook(bad, *config)) << bad;

  // Refused: phones outside a receiver section, a bad phone, a receiver with no phones, an unknown
  // key, and a line that is not key = value.
  for (const char* bad : {"phones = 1234\n", "[receiver x]\nphones = abc\n", "[receiver x]\n",
                          "[receiver x]\ncolour = red\nphones = 1234\n", "junk\n"})
    EXPECT_FALSE(ParseWebhookConfig(bad)) << bad;
}

}  // namespace
}  // namespace quorvel::outbox
