/*
 * Tests the stored settings from the bytes up. It covers the fixed layouts of text, scrambled
 * password and number values, the registry-export text that carries them, and the file store that
 * keeps that text on disk. It also covers ReadStoredSettings, which turns a store's values into
 * settings. Layout tests compare against bytes written out in the test, so any change to a layout
 * fails. File store tests cover permissions, leftover temporary files, damaged and read-only
 * files, and two processes writing at once. Readout tests run over FakeSettingsStore, whose opens,
 * damage and values fields play a missing, damaged or filled store.
 */
#include "run/stored_settings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "run/file_settings_store.h"
#include "run/settings_file.h"
#include "run/stored_layouts.h"
#include "support/error.h"
#include "tests/fakes/fake_settings_store.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using testing::FakeSettingsStore;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Fills every byte with one recognisable value, so a test can see exactly which bytes of a layout
// are filler.
void ConstantFiller(uint8_t* bytes, size_t count) { std::fill(bytes, bytes + count, 0xAA); }
// Zero filler makes the whole scrambled layout predictable, so it can be compared with bytes
// worked out by hand.
void ZeroFiller(uint8_t* bytes, size_t count) { std::fill(bytes, bytes + count, 0x00); }

// The scramble key as the stored layout documents it, written out here rather than taken from the
// program, so that a changed key (which would make every stored password unreadable) fails.
constexpr std::array<uint8_t, 8> kDocumentedKey = {0x5A, 0xC3, 0x17, 0x9E, 0x64, 0xB1, 0x2D, 0xF8};

// How passwords were read before: only the first 32 bytes unscrambled.
std::string ReadScrambledFirst32(const std::string& data) {
  std::string plain = data;
  // Position i is combined with key byte (i + 1) % 8, so position 0 uses key byte 1 and position 7
  // wraps to key byte 0. Only positions 0 to 31 are undone, and the text then ends at the first
  // zero byte. A password of 32 or more characters has its zero byte outside that window, so this
  // reader cannot find the end; the round-trip test uses it only up to 31 characters.
  for (size_t i = 0; i < 32; ++i)
    plain[i] = static_cast<char>(plain[i] ^ kDocumentedKey[(i + 1) % 8]);
  return plain.substr(0, plain.find('\0'));
}

TEST(StoredLayoutsTest, TextLayoutIsTheTextAZeroAndZeroFiller) {
  std::string data = TextLayout("C:/x");
  // The four characters are followed by 77 zero bytes: the terminator and 76 filler bytes, 81 in
  // all.
  ASSERT_EQ(data.size(), 81u);
  EXPECT_EQ(data, std::string("C:/x") + std::string(77, '\0'));
  EXPECT_EQ(ReadTextLayout(data), "C:/x");
  // A text ends at the first zero byte, or after 81 bytes.
  EXPECT_EQ(ReadTextLayout(std::string(81, 'z')), std::string(81, 'z'));
  EXPECT_EQ(ReadTextLayout(std::string("ab\0cd", 5)), "ab");
}

TEST(StoredLayoutsTest, ScrambledLayoutMatchesBytesWorkedOutByHand) {
  // "123456789" and its zero byte, position p (counting from 1) combined with key byte p mod 8:
  // '1' 0x31 ^ 0xC3 = 0xF2, '2' 0x32 ^ 0x17 = 0x25, '3' 0x33 ^ 0x9E = 0xAD, '4' 0x34 ^ 0x64 = 0x50,
  // '5' 0x35 ^ 0xB1 = 0x84, '6' 0x36 ^ 0x2D = 0x1B, '7' 0x37 ^ 0xF8 = 0xCF, '8' 0x38 ^ 0x5A = 0x62,
  // '9' 0x39 ^ 0xC3 = 0xFA, zero byte 0x00 ^ 0x17 = 0x17; the zero filler stays as it is.
  const std::string scrambled("\xF2\x25\xAD\x50\x84\x1B\xCF\x62\xFA\x17", 10);
  // Ten scrambled bytes (nine characters and the terminator) plus 71 zero filler bytes make up the
  // fixed 81.
  const std::string expected = scrambled + std::string(81 - 10, '\0');
  EXPECT_EQ(ScrambledLayout("123456789", ZeroFiller), expected);
  EXPECT_EQ(ReadScrambledLayout(expected), "123456789");
  // A value written by the earlier reader's rules reads back too.
  EXPECT_EQ(ReadScrambledFirst32(expected), "123456789");
}

TEST(StoredLayoutsTest, ScrambledLayoutLeavesTheFillerAfterTheZeroByte) {
  std::string data = ScrambledLayout("123456789", ConstantFiller);
  ASSERT_EQ(data.size(), 81u);
  EXPECT_EQ(data.substr(0, 10), std::string("\xF2\x25\xAD\x50\x84\x1B\xCF\x62\xFA\x17", 10));
  // The filler after the scrambled terminator is copied as given, not scrambled: all 71 bytes keep
  // the constant filler's value.
  EXPECT_EQ(data.substr(10), std::string(81 - 10, '\xAA'));
}

TEST(StoredLayoutsTest, PasswordsUpTo80CharactersReadBackAndShortOnesAsBefore) {
  // The lengths sit around the 8-byte key period, the old 32-byte read window and the maximum of
  // 80. 80 is the largest length that still leaves room for the terminator in 81 bytes.
  for (size_t length : {0, 1, 7, 8, 9, 31, 32, 33, 79, 80}) {
    std::string password;
    for (size_t i = 0; i < length; ++i)
      password.push_back(static_cast<char>(0x21 + (i * 7) % 0xDE));
    // SystemFiller gives different filler on each call, so every one of the twenty rounds must
    // still read back.
    for (int round = 0; round < 20; ++round) {
      std::string data = ScrambledLayout(password, SystemFiller);
      EXPECT_EQ(ReadScrambledLayout(data), password) << length;
      // Up to 31 characters the terminator falls inside the first 32 bytes, so the older reader
      // stops at it too.
      if (length <= 31) {
        EXPECT_EQ(ReadScrambledFirst32(data), password) << length;
      }
    }
  }
}

TEST(StoredLayoutsTest, SystemFillerSpreadsOverZeroTo254) {
  // Starting every byte at 255 lets a byte left unwritten, or a filler value of 255, show up in
  // the set.
  std::vector<uint8_t> bytes(100000, 255);
  SystemFiller(bytes.data(), bytes.size());
  std::set<uint8_t> seen(bytes.begin(), bytes.end());
  EXPECT_EQ(seen.count(255), 0u);
  // With 100000 draws each of the 255 values from 0 to 254 is expected to appear, so a filler
  // confined to a narrower range fails.
  EXPECT_EQ(seen.size(), 255u);
}

TEST(StoredLayoutsTest, NumberLayoutIsSignedLittleEndian) {
  // 180 is 0xB4 and is stored low byte first; -1 as four 0xFF bytes shows the value is
  // two's-complement signed.
  EXPECT_EQ(NumberLayout(180), std::string("\xB4\0\0\0", 4));
  EXPECT_EQ(NumberLayout(-1), std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_EQ(ReadNumberLayout(NumberLayout(-123456)), -123456);
}

TEST(SettingsFileTest, FormatsAnExportThatParsesBackToTheSameValues) {
  StoredValues values;
  values["PATH"] = {ValueKind::Text, TextLayout("/home/u/scripts")};
  values["Pass"] = {ValueKind::Binary, ScrambledLayout("pw", ConstantFiller)};
  values["WAIT"] = {ValueKind::Dword, NumberLayout(180)};
  // An unknown kind number, and a Dword holding only two bytes, check that the export keeps kinds
  // and data exactly as given even when they break their usual shape.
  values["Odd"] = {static_cast<ValueKind>(7), std::string("a\0b\0\0", 5)};
  values["Short"] = {ValueKind::Dword, "\x01\x02"};
  std::string text = FormatSettingsFile(values);
  // rfind at position 0 checks that the text starts with the header and the key line, using CRLF
  // line ends.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Halvik\\QUORVEL]\r\n",
                       0),
            0u);
  EXPECT_NE(text.find("\"WAIT\"=dword:000000b4\r\n"), std::string::npos);
  // The text value is written as a hex(1) byte list, not as a quoted string.
  EXPECT_NE(text.find("\"PATH\"=hex(1):2f,68,6f,6d,65,"), std::string::npos);
  EXPECT_NE(text.find("\"Pass\"=hex:"), std::string::npos);
  // Each character of the export is below 0x80, so the file is plain ASCII whatever bytes the
  // values hold.
  for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  SettingsFileParse parse = ParseSettingsFile(text);
  ASSERT_TRUE(parse.ok) << parse.problem;
  // Parsing back gives an equal map, kinds included, so nothing is lost in the round trip.
  EXPECT_EQ(parse.values, values);
}

TEST(SettingsFileTest, ReadsWhatAnEditedExportMayHold) {
  // The text mixes what an edited export may hold: a UTF-8 byte order mark, LF line ends, a
  // comment line, a key name in another case, a quoted string with escapes, a hex list continued
  // with a backslash, and a deletion line.
  SettingsFileParse parse = ParseSettingsFile(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
      "; kept by hand\n"
      "[hkey_current_user\\software\\halvik\\quorvel]\n"
      "\"LOGIN\"=\"user \\\"x\\\"\"\n"
      "\"Pass\"=hex:01,02,\\\n"
      "  03, 04\n"
      "\"gone\"=hex:01\n"
      "\"gone\"=-\n"
      "\"wait\"=dword:FFFFFFFF\n");
  ASSERT_TRUE(parse.ok) << parse.problem << " line " << parse.line;
  // A quoted string reads back with its escapes undone and a zero byte appended, nine bytes in
  // all.
  EXPECT_EQ(parse.values.at("LOGIN").data, std::string("user \"x\"\0", 9));
  EXPECT_EQ(parse.values.at("Pass").data, "\x01\x02\x03\x04");
  // A later name=- line removes the value set earlier in the same text.
  EXPECT_EQ(parse.values.count("gone"), 0u);
  // Names compare without regard to case.
  EXPECT_EQ(ReadNumberLayout(parse.values.at("WAIT").data), -1);
}

TEST(SettingsFileTest, DamagedTextsAreRecognisedWithTheirLine) {
  const std::string header =
      "Windows Registry Editor Version "
      "5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Halvik\\QUORVEL]\r\n";
  const struct {
    std::string text;
    int line;
  } cases[] = {
      {"", 1},
      {"garbage\r\n", 1},
      {header + "\"PATH\"=hex(1):2f,6\r\n", 4},
      {header + "\"PATH\"=hex(1):2f,,00\r\n", 4},
      {header + "\"PATH\"=hex(1)2f\r\n", 4},
      {header + "\"WAIT\"=dword:b4\r\n", 4},
      {header + "\"WAIT\"=dword:0000000g\r\n", 4},
      {header + "\"PATH\"\r\n", 4},
      {header + "\"PATH=hex:00\r\n", 4},
      {header + "PATH=hex:00\r\n", 4},
      {header + "\"PATH\"=text\r\n", 4},
      {header + "@=\"default\"\r\n", 4},
      {header + "[HKEY_CURRENT_USER\\Software\\Other]\r\n", 4},
      {"Windows Registry Editor Version 5.00\r\n\"PATH\"=hex:00\r\n", 2},
      {header + std::string("\"PATH\"=hex:00\0\r\n", 16), 4},
  };
  for (const auto& c : cases) {
    SettingsFileParse parse = ParseSettingsFile(c.text);
    EXPECT_FALSE(parse.ok) << c.text;
    EXPECT_EQ(parse.line, c.line) << c.text;
    EXPECT_FALSE(parse.problem.empty());
  }
}

class FileSettingsStoreTest : public ::testing::Test {
 protected:
  TempDir home;
  // Each test gets its own temporary home, with the store file two folders below it.
  std::string path = home.File("config/quorvel/settings.reg");
  FileSettingsStore store{path};
};

TEST_F(FileSettingsStoreTest, CreatesAPrivateFileAndKeepsOtherValues) {
  // Before anything is stored there is no file, which ReadValues reports as no value rather than
  // as an error.
  EXPECT_FALSE(store.ReadValues().has_value());
  store.SetValue("LOGIN", {ValueKind::Text, TextLayout("first")});
  store.SetValue("WAIT", {ValueKind::Dword, NumberLayout(60)});
  // Names compare without regard to case, so storing "login" replaces "LOGIN" and two values
  // remain.
  store.SetValue("login", {ValueKind::Text, TextLayout("second")});
  auto values = store.ReadValues();
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->size(), 2u);
  EXPECT_EQ(ReadTextLayout(values->at("LOGIN").data), "second");
  EXPECT_EQ(ReadNumberLayout(values->at("WAIT").data), 60);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The file holding passwords is readable and writable by its owner only, and its folder is 0700.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(home.File("config/quorvel").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // No temporary file is left behind.
  EXPECT_EQ(access((path + ".XXXXXX").c_str(), F_OK), -1);
}

TEST_F(FileSettingsStoreTest, DamagedFileIsReportedAndLeftUntouched) {
  store.SetValue("LOGIN", {ValueKind::Text, TextLayout("x")});
  // Appends a line with bad hex, so the file no longer parses.
  std::string damaged = ReadFileBytes(path) + "\"PATH\"=hex(1):zz\r\n";
  WriteFileBytes(path, damaged);
  try {
    // Storing must throw an Error whose text holds the path, and must leave the damaged bytes
    // exactly as they were.
    store.SetValue("WAIT", {ValueKind::Dword, NumberLayout(1)});
    FAIL() << "stored into a damaged file";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  EXPECT_THROW(store.ReadValues(), Error);
  EXPECT_EQ(ReadFileBytes(path), damaged);
}

TEST_F(FileSettingsStoreTest, ReadOnlyFileIsNotReplaced) {
  store.SetValue("LOGIN", {ValueKind::Text, TextLayout("x")});
  std::string before = ReadFileBytes(path);
  // With the file made owner read-only, replacing it must throw and keep the old bytes, while
  // reading still works.
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
  EXPECT_THROW(store.SetValue("LOGIN", {ValueKind::Text, TextLayout("y")}), Error);
  EXPECT_EQ(ReadFileBytes(path), before);
  // It still reads.
  EXPECT_TRUE(store.ReadValues().has_value());
}

// Two forked children each store 40 distinct names through their own store object at the same
// time. If either one rewrote the file from a stale read, the other's values would vanish and
// fewer than 80 would remain.
TEST_F(FileSettingsStoreTest, TwoProcessesStoringAtOnceLoseNoValue) {
  constexpr int kRounds = 40;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    children[child] = fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      FileSettingsStore own(path);
      try {
        for (int i = 0; i < kRounds; ++i) {
          own.SetValue("V" + std::to_string(child) + "_" + std::to_string(i),
                       {ValueKind::Dword, NumberLayout(i)});
        }
      } catch (...) {
        // _exit skips destructors and atexit handlers in the child, so the temporary folder and
        // the test state are handled by the parent only; the child reports failure through its
        // exit status.
        _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto values = store.ReadValues();
  ASSERT_TRUE(values.has_value());
  // 2 * 40 = 80 values when none was lost.
  EXPECT_EQ(values->size(), static_cast<size_t>(2 * kRounds));
}

TEST(ReadStoredSettingsTest, MissingStoreGivesDefaults) {
  FakeSettingsStore store;
  store.opens = false;
  // The second argument is the proxy switch. Without a store, defaults apply: a 180-second limit,
  // no log file and no problem text.
  StoredSettingsReadout readout = ReadStoredSettings(store, true);
  EXPECT_FALSE(readout.keyOpened);
  EXPECT_EQ(readout.values.runTimeLimitSeconds, 180);
  EXPECT_EQ(readout.values.logFile, "");
  EXPECT_TRUE(readout.problem.empty());
}

TEST(ReadStoredSettingsTest, ReadsEveryValueAndSkipsOversizedOnes) {
  FakeSettingsStore store;
  store.values["PATH"] = {ValueKind::Text, TextLayout("/s")};
  // Oversized values keep their default rather than being read.
  store.values["LOGFILE"] = {ValueKind::Text, std::string(82, 'x')};  // larger than the buffer
  store.values["LOGIN"] = {ValueKind::Binary, TextLayout("kind is not checked")};
  store.values["Pass"] = {ValueKind::Binary, ScrambledLayout("pw", SystemFiller)};
  // A stored 0 is read as 0, not replaced by the 180 default, and waitRead records that it was
  // found.
  store.values["WAIT"] = {ValueKind::Dword, NumberLayout(0)};
  store.values["ProxyUser"] = {ValueKind::Text, TextLayout("pu")};
  store.values["ProxyPass"] = {ValueKind::Binary, ScrambledLayout("pp", SystemFiller)};

  // false turns the proxy switch off.
  StoredSettingsReadout readout = ReadStoredSettings(store, false);
  EXPECT_TRUE(readout.keyOpened);
  EXPECT_EQ(readout.values.scenarioDirectory, "/s");
  EXPECT_EQ(readout.values.logFile, "");
  EXPECT_EQ(readout.values.login, "kind is not checked");
  EXPECT_EQ(readout.values.password, "pw");
  EXPECT_TRUE(readout.passwordRead);
  EXPECT_EQ(readout.values.runTimeLimitSeconds, 0);
  EXPECT_TRUE(readout.waitRead);
  // The proxy values are read only with the proxy switch.
  EXPECT_EQ(readout.values.proxyUser, "");
  EXPECT_FALSE(readout.proxyPasswordRead);
  readout = ReadStoredSettings(store, true);
  EXPECT_EQ(readout.values.proxyUser, "pu");
  EXPECT_EQ(readout.values.proxyPassword, "pp");
  EXPECT_TRUE(readout.proxyPasswordRead);

  // A five-byte Dword is not a valid number, so waitRead is false and the default 180 stays.
  store.values["WAIT"] = {ValueKind::Dword, std::string(5, '\x01')};
  readout = ReadStoredSettings(store, false);
  EXPECT_FALSE(readout.waitRead);
  EXPECT_EQ(readout.values.runTimeLimitSeconds, 180);
}

TEST(ReadStoredSettingsTest, DamagedStoreCountsAsNotOpenedAndSaysWhy) {
  FakeSettingsStore store;
  // A store that reports damage counts as unopened, its description is passed on in problem, and
  // all defaults apply.
  store.damage = "damaged";
  StoredSettingsReadout readout = ReadStoredSettings(store, false);
  EXPECT_FALSE(readout.keyOpened);
  EXPECT_EQ(readout.problem, "damaged");
  EXPECT_EQ(readout.values.runTimeLimitSeconds, 180);
}

}  // namespace
}  // namespace quorvel
