// The drop folder as a hostile local user leaves it: leftovers that are no messages, names
// written to jump the queue, messages too long for the cap; and the cleaning of what was set
// aside and of idle locks, on a virtual clock with a fake sender over a real folder.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "outbox/dispatcher.h"
#include "outbox/piece_cap.h"
#include "tests/outbox/outbox_test_support.h"
#include "tests/testing/process_runner.h"

namespace quorvel::outbox {
namespace {

using quorvel::testing::ReadFileBytes;
using quorvel::testing::TempDir;
using quorvel::testing::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr Seconds kDay = 86400;

// The files' own times are the system's, so the virtual clock starts at the real time.
class FakeClock : public Clock {
 public:
  Seconds Now() const override { return now; }
  Seconds now = std::time(nullptr);
};

// Takes every message and remembers whose it was, in order.
class RecordingSender : public Sender {
 public:
  AttemptResult Send(const Message& message) override {
    calls.push_back(message.phone);
    return {Outcome::Sent, "ok", std::nullopt};
  }
  std::vector<std::string> calls;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class OutboxDropFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorOr<void> prepared = spool_.Prepare();
    ASSERT_TRUE(prepared) << prepared.Reason();
  }

  std::string Incoming(const std::string& name) const {
    return spool_.Folder(State::Incoming) + "/" + name;
  }

  Message Pattern(const std::string& id, const std::string& phone) const {
    Message message;
    message.id = id;
    message.state = State::Incoming;
    message.phone = phone;
    message.scenarios = {"demo"};
    message.text = "text for " + phone;
    message.created = message.since = message.nextAttempt = clock_.now;
    return message;
  }

  void Drop(const Message& message) {
    ErrorOr<void> dropped = spool_.Drop(message);
    ASSERT_TRUE(dropped) << dropped.Reason();
  }

  std::string Queue(const std::string& phone) {
    Message message = Pattern(NewMessageId(clock_.now), phone);
    Drop(message);
    return message.id;
  }

  Dispatcher MakeDispatcher(RetryPolicy policy = {}) {
    Dispatcher dispatcher(spool_, clock_, sender_, policy);
    dispatcher.SetLog([this](const std::string& line) { log_ += line + "\n"; });
    return dispatcher;
  }

  TempDir dir_;
  Spool spool_{dir_.File("outbox")};
  FakeClock clock_;
  RecordingSender sender_;
  std::string log_;
};

TEST_F(OutboxDropFolderTest, LeftoversAreSetAsideOrPassedOverOnceAndTheMessageBehindThemGoes) {
  // Whatever the type, under any name: a folder, a FIFO (which would block a reader), a link,
  // and a folder named like a message. A file of junk is not set aside: it is passed over
  // without a word until it is an hour old, and then removed.
  const std::string fakeId = "20261213T154501-0123456789abcdef";
  ASSERT_EQ(0, mkdir(Incoming("folder").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Incoming(fakeId).c_str(), 0755));
  ASSERT_EQ(0, mkfifo(Incoming("fifo").c_str(), 0644));
  ASSERT_EQ(0, symlink("/etc/passwd", Incoming("link").c_str()));
  WriteFileBytes(Incoming("junk"), "junk");
  // A folder that cannot be moved, even by root: "damaged" holds a folder of the same name
  // that is not empty.
  ASSERT_EQ(0, mkdir(Incoming("stuck").c_str(), 0755));
  std::filesystem::create_directories(spool_.DamagedFolder() + "/stuck");
  WriteFileBytes(spool_.DamagedFolder() + "/stuck/earlier", "set aside before");
  std::string good = Queue("79009999999");

  Dispatcher dispatcher = MakeDispatcher();
  for (int pass = 0; pass < 3; ++pass) {
    dispatcher.Pass();
    clock_.now += 60;
  }
  EXPECT_THAT(sender_.calls, ElementsAre("79009999999"));
  for (const std::string& name :
       {std::string("folder"), std::string("fifo"), std::string("link"), fakeId}) {
    EXPECT_EQ(Count(log_, name + " set aside into "), 1u) << log_;
    EXPECT_EQ(ReadFileBytes(spool_.DamagedFolder() + "/" + name + ".reason"),
              "not a regular file\n");
  }
  EXPECT_EQ(Count(log_, "junk"), 0u) << log_;
  EXPECT_TRUE(std::filesystem::exists(Incoming("junk")));
  EXPECT_EQ(Count(log_, "stuck stays in " + spool_.Folder(State::Incoming) +
                            ", as it cannot be set aside (cannot move it into " +
                            spool_.DamagedFolder() + ": Directory not empty)"),
            1u)
      << log_;
  // The link went itself, not what it points to.
  struct stat info {};
  ASSERT_EQ(0, lstat((spool_.DamagedFolder() + "/link").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));

  // Passed over without another try while it is there: even once it could be moved, the same
  // folder stays, unnamed in the log.
  std::filesystem::remove_all(spool_.DamagedFolder() + "/stuck");
  std::string logged = log_;
  dispatcher.Pass();
  EXPECT_EQ(log_, logged);
  EXPECT_TRUE(std::filesystem::is_directory(Incoming("stuck")));
  // A new folder under the same name is another one, and is tried.
  std::filesystem::remove(Incoming("stuck"));
  ASSERT_EQ(0, mkdir(Incoming("stuck").c_str(), 0755));
  dispatcher.Pass();
  EXPECT_EQ(Count(log_, "stuck set aside into "), 1u) << log_;
  EXPECT_TRUE(std::filesystem::is_directory(spool_.DamagedFolder() + "/stuck"));
  clock_.now += 3601;
  dispatcher.Pass();
  EXPECT_EQ(quorvel::testing::CountFiles(spool_.Folder(State::Incoming)), 0u);
  EXPECT_EQ(Count(log_, "junk"), 0u) << log_;
}

TEST_F(OutboxDropFolderTest, AMessageThatCannotBeReadOrSetAsideIsNotReadAgain) {
  // Named like a message but not one, and "damaged" holds a folder of its name: it stays. Its
  // lock is made once to read it; later passes neither lock nor read it again.
  const std::string id = "20261213T154501-fedcba9876543210";
  WriteFileBytes(Incoming(id), "half a fi");
  std::filesystem::create_directories(spool_.DamagedFolder() + "/" + id + "/x");
  Dispatcher dispatcher = MakeDispatcher();
  dispatcher.Pass();
  EXPECT_EQ(Count(log_, id + " stays in "), 1u) << log_;
  ASSERT_TRUE(std::filesystem::remove(spool_.LockFolder() + "/" + id));
  dispatcher.Pass();
  dispatcher.Pass();
  EXPECT_FALSE(std::filesystem::exists(spool_.LockFolder() + "/" + id));
  EXPECT_EQ(Count(log_, id), 1u) << log_;
  EXPECT_EQ(ReadFileBytes(Incoming(id)), "half a fi");
}

TEST_F(OutboxDropFolderTest, AHandMadeIdDroppedLaterIsSentLater) {
  Dispatcher dispatcher = MakeDispatcher();
  // A message queued before the taken time was kept counts from its creation.
  Message older = Pattern("20261213T154501-00000000000000aa", "79000000001");
  older.state = State::Queued;
  older.created = older.since = older.nextAttempt = clock_.now - 600;
  ASSERT_TRUE(WriteSpoolFile(spool_.Folder(State::Queued), older.id, FormatMessage(older), 0600));
  // Taken in one pass, and in two: the name a writer chose never puts it first.
  std::string real = Queue("79000000002");
  // The system's file times are coarse: the drops are a moment apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Drop(Pattern("00000000T000000-0000000000000000", "79000000003"));
  dispatcher.TakeIncoming();
  clock_.now += 1;
  Drop(Pattern("00000000T000000-0000000000000001", "79000000004"));
  dispatcher.TakeIncoming();
  dispatcher.SendDue();
  EXPECT_THAT(sender_.calls,
              ElementsAre("79000000001", "79000000002", "79000000003", "79000000004"));
  // The writer's own Taken lines are not taken on trust.
  Message forged = Pattern("00000000T000000-0000000000000002", "79000000005");
  forged.taken = 1;
  std::string late = Queue("79000000006");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Drop(forged);
  clock_.now += 1;
  dispatcher.Pass();
  EXPECT_THAT(sender_.calls, ElementsAre("79000000001", "79000000002", "79000000003", "79000000004",
                                         "79000000006", "79000000005"));
}

TEST_F(OutboxDropFolderTest, SetAsideFilesAndIdleLocksGoByAgeAndAHeldLockNever) {
  RetryPolicy policy;
  policy.keepDamaged = 30 * kDay;
  Dispatcher dispatcher = MakeDispatcher(policy);
  ASSERT_EQ(0, symlink("/etc/passwd", Incoming("link").c_str()));
  ASSERT_EQ(0, mkdir(Incoming("folder").c_str(), 0755));
  WriteFileBytes(Incoming("folder/inside"), "x");
  std::string sent = Queue("79000000001");
  dispatcher.Pass();
  ASSERT_TRUE(std::filesystem::is_symlink(spool_.DamagedFolder() + "/link"));

  // Locks: of a sent message (its own went with it; one is made again), of a message whose
  // file is gone, of a queued one, and one held by a process at work.
  const std::string lockFolder = spool_.LockFolder() + "/";
  const std::string gone = "20261213T154501-00000000000000bb";
  const std::string held = "20261213T154501-00000000000000cc";
  Message waiting = Pattern("20261213T154501-00000000000000dd", "79000000002");
  waiting.state = State::Queued;
  waiting.nextAttempt = clock_.now + 100 * kDay;
  ASSERT_TRUE(
      WriteSpoolFile(spool_.Folder(State::Queued), waiting.id, FormatMessage(waiting), 0600));
  for (const std::string& id : {sent, gone, held, waiting.id}) WriteFileBytes(lockFolder + id, "");
  int holder = open((lockFolder + held).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(0, flock(holder, LOCK_EX | LOCK_NB));

  // Within the hour nothing goes; after it the idle locks do; after 30 days what was set aside.
  clock_.now += 1800;
  dispatcher.Pass();
  for (const std::string& id : {sent, gone, held, waiting.id})
    EXPECT_TRUE(std::filesystem::exists(lockFolder + id)) << id;
  clock_.now += 29 * kDay;
  dispatcher.Pass();
  EXPECT_FALSE(std::filesystem::exists(lockFolder + sent));
  EXPECT_FALSE(std::filesystem::exists(lockFolder + gone));
  EXPECT_TRUE(std::filesystem::exists(lockFolder + held));
  EXPECT_TRUE(std::filesystem::exists(lockFolder + waiting.id));
  EXPECT_TRUE(std::filesystem::is_symlink(spool_.DamagedFolder() + "/link"));
  EXPECT_TRUE(std::filesystem::exists(spool_.DamagedFolder() + "/folder/inside"));
  clock_.now += 2 * kDay;
  dispatcher.Pass();
  EXPECT_EQ(quorvel::testing::CountFiles(spool_.DamagedFolder()), 0u);
  // The lock still held stays whatever its age, and keeps working as a lock.
  EXPECT_TRUE(std::filesystem::exists(lockFolder + held));
  EXPECT_FALSE(MessageLock(spool_, held).held());
  close(holder);
  EXPECT_TRUE(MessageLock(spool_, held).held());
}

TEST_F(OutboxDropFolderTest, AMessageOverThePieceCapInTheQueueFailsForGoodWithTheReason) {
  RetryPolicy policy;
  policy.maxPieces = 2;
  Dispatcher dispatcher = MakeDispatcher(policy);
  Message within = Pattern(NewMessageId(clock_.now), "79000000001");
  within.allPieces = true;
  within.text = std::string(300, 'a');
  Message over = Pattern(NewMessageId(clock_.now), "79000000002");
  over.allPieces = true;
  over.text = std::string(301, 'a');
  // Without -B only the first piece goes, whatever the length.
  Message firstOnly = Pattern(NewMessageId(clock_.now), "79000000003");
  firstOnly.text = std::string(5000, 'a');
  for (const Message& message : {within, over, firstOnly}) Drop(message);
  dispatcher.Pass();
  EXPECT_THAT(sender_.calls, ::testing::UnorderedElementsAre("79000000001", "79000000003"));
  ErrorOr<Message> failed = spool_.Load(State::Failed, over.id);
  ASSERT_TRUE(failed) << failed.Reason();
  EXPECT_EQ(failed->reason,
            "the message has 301 characters, more than 2 pieces hold (at most 300 with -B; "
            "--max-pieces 2)");
  EXPECT_THAT(log_, HasSubstr(over.id + " 79000000002: given up: the message has 301"));
}

TEST(OutboxPieceCapTest, CountsCharactersAsQuorvelCutsThem) {
  struct Case {
    const char* text;
    size_t characters;
  } cases[] = {
      {"abc", 3},
      {"Привет", 6},            // two bytes each, one unit each
      {"\xF0\x9F\x98\x80", 2},  // outside the first plane: two units
      {"a\nb", 4},              // a line break becomes CR LF
      {"a\\nb", 4},             // so do the two characters \n
  };
  for (const Case& c : cases) EXPECT_EQ(CountCharacters(c.text), c.characters) << c.text;
}

}  // namespace
}  // namespace quorvel::outbox
