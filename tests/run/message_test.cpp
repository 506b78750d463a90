/*
 * Tests the helpers that turn command-line words or a message file into message text, that read a
 * message file with a status, and that find a scenario file. Words are taken from a start index in
 * the parameter list; file bytes are decoded and given CR LF line ends; ReadMessageFile tells a
 * missing path from one it could not read.
 */
#include "run/message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "run/scenario_file.h"
#include "support/text_codec.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

TEST(MessageTest, WordsEndInOneBlankEachAndFileNamesJoinWithBlanks) {
  std::vector<std::string> parameters = {"q", "790", "Hello", "big  world", "!"};
  // Words from index 2 on each get one trailing blank; a double blank inside a word stays.
  EXPECT_EQ(JoinMessageWords(parameters, 2), "Hello big  world ! ");
  // A start index equal to the count yields an empty text.
  EXPECT_EQ(JoinMessageWords(parameters, 5), "");
  EXPECT_EQ(MessageFileName(parameters, 2), "Hello big  world !");
  EXPECT_EQ(MessageFileName(parameters, 4), "!");
  EXPECT_EQ(MessageFileName(parameters, 5), "");
}

TEST(MessageTest, FileLinesEachEndInCrLf) {
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"one\r\ntwo", "one\r\ntwo\r\n"},
      {"one\ntwo\n", "one\r\ntwo\r\n"},
      {"one\rtwo\r", "one\r\ntwo\r\n"},
      {"a\n\r\nb\r\rc", "a\r\n\r\nb\r\n\r\nc\r\n"},
      {"\n", "\r\n"},
      {"", ""},
      // A zero byte ends the text.
      {std::string("kept\nalso\0dropped\nmore", 22), "kept\r\nalso\r\n"},
      {std::string("\0abc", 4), ""},
      // UTF-8 is read as UTF-8, anything else as Windows-1251.
      {"Привет\n", std::string("Привет") + "\r\n"},
      {"\xCF\xF0\xE8\n", "При\r\n"},
      {"Grüße 😀\n", "Grüße 😀\r\n"},
  };
  for (const auto& c : cases) {
    // CR LF, a lone LF and a lone CR all become CR LF, a last line without a break gets one, and
    // "\n\r\n" or "\r\r" count as two breaks. The zero-byte cases pass explicit lengths so the
    // strings keep the byte.
    EXPECT_EQ(MessageFromFileBytes(c.bytes), c.message) << c.bytes;
  }
}

TEST(MessageTest, ReadMessageFileTellsMissingFromUnreadable) {
  TempDir dir;
  WriteFileBytes(dir.File("m.txt"), "text");
  MessageFile file = ReadMessageFile(dir.File("m.txt"));
  EXPECT_EQ(file.status, MessageFileStatus::Read);
  EXPECT_EQ(file.bytes, "text");

  EXPECT_EQ(ReadMessageFile(dir.File("none.txt")).status, MessageFileStatus::Missing);
  // A folder counts as missing, not unreadable.
  EXPECT_EQ(ReadMessageFile(dir.path()).status, MessageFileStatus::Missing);

  // One byte over the cap is refused with a reason and no bytes.
  WriteFileBytes(dir.File("big.txt"), std::string(kMaxMessageFileBytes + 1, 'x'));
  file = ReadMessageFile(dir.File("big.txt"));
  EXPECT_EQ(file.status, MessageFileStatus::Unreadable);
  EXPECT_FALSE(file.reason.empty());
  EXPECT_TRUE(file.bytes.empty());

  WriteFileBytes(dir.File("сообщение.txt"), "ru");
  EXPECT_EQ(ReadMessageFile(dir.File("сообщение.txt")).bytes, "ru");
}

TEST(MessageTest, MessageFileMayBeAPipeOrADevice) {
  TempDir dir;
  // A named pipe is read to its end, as a calling script writes it.
  std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(MessageFileExists(fifo));
  // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
  // thread.
  std::thread writer([&] { WriteFileBytes(fifo, "from a pipe\n"); });
  MessageFile file = ReadMessageFile(fifo);
  // A reader that took nothing would leave the writer waiting for one.
  int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (release >= 0) close(release);
  EXPECT_EQ(file.status, MessageFileStatus::Read);
  EXPECT_EQ(file.bytes, "from a pipe\n");

  // A character device: /dev/null is an empty message, /dev/zero an endless one that the size
  // cap refuses.
  EXPECT_TRUE(MessageFileExists("/dev/null"));
  file = ReadMessageFile("/dev/null");
  EXPECT_EQ(file.status, MessageFileStatus::Read);
  EXPECT_EQ(file.bytes, "");
  // /dev/zero never ends, so the read stops at the cap.
  file = ReadMessageFile("/dev/zero");
  EXPECT_EQ(file.status, MessageFileStatus::Unreadable);
  EXPECT_TRUE(file.bytes.empty());

  // A folder and a missing path are no message file.
  EXPECT_FALSE(MessageFileExists(dir.path()));
  EXPECT_FALSE(MessageFileExists(dir.File("none")));
}

TEST(ScenarioFileTest, CurrentFolderFirstThenTheStoredFolder) {
  std::set<std::string> files = {"/cwd/a.jss", "/cwd/b.jss", "/store/b.jss", "/store/c.jss",
                                 "/store/d.jss.jss"};
  // Existence is answered from the set, so no files are touched.
  auto exists = [&](const std::string& path) { return files.contains(path); };
  const struct {
    const char* name;
    const char* storeFolder;
    bool found;
    const char* path;
  } cases[] = {
      {"a", "/store", true, "/cwd/a.jss"},
      {"b", "/store", true, "/cwd/b.jss"},
      {"c", "/store", true, "/store/c.jss"},
      {"c", "", false, "/cwd/c.jss"},
      {"x", "/store", false, "/store/x.jss"},
      {"d.jss", "/store", true, "/store/d.jss.jss"},
      {"A", "/store", false, "/store/A.jss"},
      // The root folder is stored as "/" and gets no second separator.
      {"c", "/", false, "/c.jss"},
  };
  for (const auto& c : cases) {
    // The current folder wins (b); ".jss" is always appended, even to "d.jss"; names are
    // case-sensitive (A). When nothing is found, the path given is in the stored folder, or in the
    // current folder if none is stored.
    ScenarioFileSearch search = ResolveScenarioFile(c.name, "/cwd", c.storeFolder, exists);
    EXPECT_EQ(search.found, c.found) << c.name;
    EXPECT_EQ(search.path, c.path) << c.name;
  }
}

TEST(ScenarioFileTest, OnlyRegularFilesCount) {
  TempDir dir;
  WriteFileBytes(dir.File("s.jss"), "");
  ASSERT_EQ(mkdir(dir.File("d.jss").c_str(), 0700), 0);
  EXPECT_TRUE(RegularFileExists(dir.File("s.jss")));
  // A folder whose name ends in ".jss" is not a scenario file.
  EXPECT_FALSE(RegularFileExists(dir.File("d.jss")));
  EXPECT_FALSE(RegularFileExists(dir.File("none.jss")));
}

}  // namespace
}  // namespace quorvel
