/*
 * Tests hanging up dial-up connections. HangUp drives a DialUpLibrary through Load, two procedure
 * look-ups, EnumConnections, one HangUpConnection per connection and Release, and reports through
 * RunNotices as message boxes or log entries chosen by quiet, debugMode and debugMessages.
 * PppRunFolder is a library that reads ppp*.pid files in a run folder and ends each live pppd they
 * name with SIGTERM; its tests start real child sleepers known to the system as pppd.
 * FakeDialUpLibrary records each call, so the other tests can check which steps run after each
 * kind of failure and that Release ends a run whose Load succeeded.
 */
#include "app/hang_up.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "support/error.h"
#include "support/text_codec.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/processes.h"

namespace quorvel {
namespace {

using quorvel::testing::FakeMessageBoxes;
using quorvel::testing::TempDir;
using quorvel::testing::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Report shown when the service cannot be loaded; the tests expect it only when quiet is off,
// after any diagnostic box.
const std::string kNotInstalled =
    "На вашем компьютере не установлена RasApi32.dll\r\nКлюч -HU не будет работать!";

// A run folder with child processes standing in for pppd. A child started as "pppd" runs
// sleep through a link of that name, so that the system knows it by the command name pppd.
class PppFolderTest : public ::testing::Test {
 protected:
  // Kills and reaps every child still tracked, so a failed test leaves no sleepers or zombies;
  // children already reaped are no longer in the list.
  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Tracked at once so TearDown ends it even if the test stops early.
  pid_t Start(const std::string& program) {
    pid_t pid = quorvel::testing::StartNamedSleeper(bin_.path(), program);
    children_.push_back(pid);
    return pid;
  }
  // The signal that ended the child, waiting for it up to 10 seconds; 0 while it still runs.
  int EndingSignal(pid_t pid) {
    // Each poll uses WNOHANG so it never blocks; a child that exits normally gives -1.
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        // Reaped, so TearDown must not signal or wait for this pid again, since the number may by
        // then belong to another process.
        std::erase(children_, pid);
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
      }
      usleep(10000);
    }
    return 0;
  }
  // Ends the child with SIGKILL and returns the signal it ended by. Once a fatal signal has
  // been sent to a process the kernel keeps that one as its end, so anything but SIGKILL means
  // something signalled the child earlier, however late it came to act on it.
  int EndedByOurKill(pid_t pid) {
    kill(pid, SIGKILL);
    return EndingSignal(pid);
  }
  bool Running(pid_t pid) {
    int status = 0;
    // waitpid with WNOHANG returns 0 only while the child has not changed state.
    return waitpid(pid, &status, WNOHANG) == 0;
  }
  void PidFile(const std::string& name, const std::string& text) {
    WriteFileBytes(run_.File(name), text);
  }

  TempDir run_;
  TempDir bin_;
  std::vector<pid_t> children_;
  RunSettings settings_;
  FakeMessageBoxes boxes_;
  std::vector<std::string> log_;
  RunNotices notices_{settings_, boxes_, [this](const std::string& t) { log_.push_back(t); }};
};

// Three pid files name two processes; the listing keeps one entry per process, taken in the text
// order of the file names, and ppp-provider sorts before ppp0 because '-' comes before '0'.
TEST_F(PppFolderTest, EveryLivePppdIsSentSigterm) {
  // Started in the opposite order of their file names: the names give the order.
  pid_t second = Start("pppd");
  pid_t first = Start("pppd");
  PidFile("ppp0.pid", std::to_string(first) + "\nppp0\n");
  PidFile("ppp1.pid", std::to_string(second) + "\n");
  PidFile("ppp-provider.pid", std::to_string(second) + "\n");  // the same link again

  PppRunFolder folder(run_.path());
  ASSERT_TRUE(folder.Load().has_value());
  auto connections = folder.EnumConnections(kDialUpConnectionCapacity);
  ASSERT_TRUE(connections.has_value());
  ASSERT_EQ(connections->size(), 2u);
  EXPECT_EQ((*connections)[0].name, "ppp-provider");
  EXPECT_EQ((*connections)[0].handle, second);
  EXPECT_EQ((*connections)[1].handle, first);
  // HangUp runs its own Load, so this listing is released first.
  folder.Release();

  HangUp(folder, notices_);
  // Both end by SIGTERM, with no boxes or log entries since no diagnostics are on.
  EXPECT_EQ(EndingSignal(first), SIGTERM);
  EXPECT_EQ(EndingSignal(second), SIGTERM);
  EXPECT_THAT(boxes_.shown, IsEmpty());
  EXPECT_THAT(log_, IsEmpty());
}

// Each file below fails to name a live pppd in its own way: not a positive number, empty, not a
// number, trailing junk, too large, another program, a reaped or zombie pppd, a name outside
// ppp*.pid, a symlink or a directory.
TEST_F(PppFolderTest, PidFilesThatNameNoLivePppdAreLeftAlone) {
  pid_t bystander = Start("other");
  pid_t dead = Start("pppd");
  kill(dead, SIGKILL);
  ASSERT_EQ(EndingSignal(dead), SIGKILL);
  pid_t zombie = Start("pppd");
  kill(zombie, SIGKILL);
  // Waits until it has ended but leaves it unreaped: a pppd that is still in the table.
  siginfo_t ended{};
  // WNOWAIT leaves the child waitable, so it stays in the process table under its command name.
  ASSERT_EQ(waitid(P_PID, zombie, &ended, WEXITED | WNOWAIT), 0);
  pid_t target = Start("pppd");
  pid_t targetOfLink = Start("pppd");

  PidFile("ppp0.pid", "0\n");   // kill(0) would end this whole process group
  PidFile("ppp1.pid", "-1\n");  // kill(-1) would end every process we may signal
  PidFile("ppp2.pid", "");
  PidFile("ppp3.pid", "abc\n");
  PidFile("ppp4.pid", std::to_string(target) + "x\n");
  PidFile("ppp5.pid", "99999999999999999999\n");
  PidFile("ppp6.pid", std::to_string(bystander) + "\n");  // alive, but no pppd
  PidFile("ppp7.pid", std::to_string(dead) + "\n");
  PidFile("ppp8.pid", std::to_string(zombie) + "\n");
  PidFile("notppp.pid", std::to_string(target) + "\n");
  PidFile("ppp9.pid.old", std::to_string(target) + "\n");
  PidFile("target", std::to_string(targetOfLink) + "\n");
  ASSERT_EQ(symlink(run_.File("target").c_str(), run_.File("pppa.pid").c_str()), 0);
  ASSERT_EQ(mkdir(run_.File("pppb.pid").c_str(), 0700), 0);

  PppRunFolder folder(run_.path());
  ASSERT_TRUE(folder.Load().has_value());
  auto connections = folder.EnumConnections(kDialUpConnectionCapacity);
  ASSERT_TRUE(connections.has_value());
  EXPECT_THAT(*connections, IsEmpty());
  folder.Release();

  HangUp(folder, notices_);
  // Each survivor still runs, and its ending signal is the test's own SIGKILL, so HangUp sent it
  // nothing.
  for (pid_t survivor : {bystander, target, targetOfLink}) {
    EXPECT_TRUE(Running(survivor)) << survivor;
    EXPECT_EQ(EndedByOurKill(survivor), SIGKILL) << survivor;
  }
  // The zombie's recorded end stays the SIGKILL the test sent.
  EXPECT_EQ(EndingSignal(zombie), SIGKILL);
}

TEST_F(PppFolderTest, MoreConnectionsThanTheTableHoldsDropNone) {
  pid_t a = Start("pppd");
  pid_t b = Start("pppd");
  PidFile("ppp0.pid", std::to_string(a) + "\n");
  PidFile("ppp1.pid", std::to_string(b) + "\n");
  PppRunFolder folder(run_.path());
  ASSERT_TRUE(folder.Load().has_value());
  // Two live connections do not fit a capacity of 1, so the whole listing fails instead of being
  // cut short; a capacity of 2 fits both.
  EXPECT_EQ(folder.EnumConnections(1), std::nullopt);
  EXPECT_EQ(folder.EnumConnections(2)->size(), 2u);
}

TEST_F(PppFolderTest, HangingUpAConnectionThatEndedFails) {
  pid_t gone = Start("pppd");
  PppRunFolder folder(run_.path());
  ASSERT_TRUE(folder.Load().has_value());
  kill(gone, SIGKILL);
  ASSERT_EQ(EndingSignal(gone), SIGKILL);
  // A pid that names no live process, as well as 0 and -1, makes HangUpConnection throw Error.
  EXPECT_THROW(folder.HangUpConnection({gone, "ppp0"}), Error);
  EXPECT_THROW(folder.HangUpConnection({0, "ppp0"}), Error);
  EXPECT_THROW(folder.HangUpConnection({-1, "ppp0"}), Error);
}

TEST_F(PppFolderTest, DiagnosticsNameTheFolderHandleAndProcedure) {
  settings_.debugMessages = true;
  settings_.debugMode = true;
  settings_.quiet = true;  // diagnostics are shown in quiet mode too
  PppRunFolder folder(run_.path());
  // An empty run folder loads; the first box carries the handle Load returned, the second the
  // look-up of the listing procedure.
  HangUp(folder, notices_);
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_THAT(boxes_.shown[0].text, MatchesRegex("Load rasapi32\\.dll, hDLL=[1-9][0-9]*"));
  EXPECT_EQ(boxes_.shown[1].text, "Get Address RasEnumConnectionsA, hDLL=1");
  // The log gets the same texts as the boxes, in the same order.
  EXPECT_EQ(log_, boxes_.Texts());
}

TEST_F(PppFolderTest, MissingRunFolderCannotBeLoaded) {
  struct Case {
    bool quiet, debugMode, debugMessages;
    std::vector<std::string> boxes;
    std::vector<std::string> log;
  };
  // In the missing folder Load reports handle 0. The cases show the routing: debugMessages puts
  // the load diagnostic in a box, debugMode puts it in the log, and the not-installed report shows
  // only when not quiet, after the diagnostic, and is never logged.
  const std::string load = "Load rasapi32.dll, hDLL=0";
  const std::vector<Case> cases = {
      {false, false, false, {kNotInstalled}, {}},
      {true, false, false, {}, {}},
      {true, true, false, {}, {load}},
      {true, false, true, {load}, {}},
      {false, true, true, {load, kNotInstalled}, {load}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.quiet << c.debugMode << c.debugMessages);
    settings_.quiet = c.quiet;
    settings_.debugMode = c.debugMode;
    settings_.debugMessages = c.debugMessages;
    boxes_.shown.clear();
    log_.clear();
    PppRunFolder folder(run_.File("missing"));
    HangUp(folder, notices_);
    EXPECT_EQ(boxes_.Texts(), c.boxes);
    EXPECT_EQ(log_, c.log);
  }
}

TEST_F(PppFolderTest, RunFolderComesFromTheEnvironment) {
  pid_t pppd = Start("pppd");
  PidFile("ppp0.pid", std::to_string(pppd) + "\n");
  // The variable chooses the run folder, and HangUp without a library uses that default folder.
  setenv("QUORVEL_PPP_RUN_DIR", run_.path().c_str(), 1);
  EXPECT_EQ(PppRunFolder::DefaultFolder(), run_.path());
  HangUp(notices_);
  EXPECT_EQ(EndingSignal(pppd), SIGTERM);
  // An empty value counts as unset and gives /run.
  setenv("QUORVEL_PPP_RUN_DIR", "", 1);
  EXPECT_EQ(PppRunFolder::DefaultFolder(), "/run");
  // Unset again so later tests see the default.
  unsetenv("QUORVEL_PPP_RUN_DIR");
  EXPECT_EQ(PppRunFolder::DefaultFolder(), "/run");
}

// Accepts a positive decimal on the first line, allowing leading spaces, a CR before the newline
// and lines after it; rejects signs, zero, inner spaces, hex and anything above 2147483647, the
// largest int.
TEST(PidFileTest, Texts) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"1234\n", 1234},
      {"1234", 1234},
      {" 77\nppp0\n", 77},
      {"5\r\n", 5},
      {"0\n", std::nullopt},
      {"-1\n", std::nullopt},
      {"-5\n", std::nullopt},
      {"+5\n", std::nullopt},
      {"\n", std::nullopt},
      {"", std::nullopt},
      {"12 34\n", std::nullopt},
      {"2147483648\n", std::nullopt},
      {"2147483647\n", 2147483647},
      {"0x10\n", std::nullopt},
  };
  for (const auto& [text, pid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PppRunFolder::ParsePidFile(text), pid);
  }
}

// A dial-up service whose answers the test chooses, recording what the hang-up asks of it.
class FakeDialUpLibrary : public DialUpLibrary {
 public:
  // What Load returns; nullopt stands for a service that cannot be loaded.
  std::optional<int> handle = 7;
  // A name missing from this map looks up as address 0.
  std::map<std::string, int64_t> addresses = {{"RasEnumConnectionsA", 100}, {"RasHangUpA", 200}};
  std::string failingLookup;  // raises an error when looked up
  // What EnumConnections returns; nullopt stands for a failed listing, and the default is an empty
  // list.
  std::optional<std::vector<DialUpConnection>> connections = std::vector<DialUpConnection>{};
  // Handle whose hang-up throws; -1 matches no handle the tests use.
  int64_t failingHandle = -1;
  // Every call as a short text, in order, for the ElementsAre checks.
  std::vector<std::string> calls;

  std::optional<int> Load() override {
    calls.push_back("Load");
    return handle;
  }
  int64_t ProcedureAddress(const std::string& name) override {
    calls.push_back("Address " + name);
    if (name == failingLookup) throw Error("lookup broke");
    auto it = addresses.find(name);
    return it == addresses.end() ? 0 : it->second;
  }
  std::optional<std::vector<DialUpConnection>> EnumConnections(size_t capacity) override {
    calls.push_back("Enum " + std::to_string(capacity));
    return connections;
  }
  void HangUpConnection(const DialUpConnection& c) override {
    calls.push_back("HangUp " + std::to_string(c.handle));
    if (c.handle == failingHandle) throw Error("busy");
  }
  void Release() override { calls.push_back("Release"); }
};

class HangUpTest : public ::testing::Test {
 protected:
  RunSettings settings_;
  FakeMessageBoxes boxes_;
  std::vector<std::string> log_;
  RunNotices notices_{settings_, boxes_, [this](const std::string& t) { log_.push_back(t); }};
  FakeDialUpLibrary library_;
};

// Both look-ups come before the listing; the first hang-up throws, yet the other two still run and
// no box is shown.
TEST_F(HangUpTest, DropsEveryReportedConnectionInOrderEvenWhenOneFails) {
  library_.connections = std::vector<DialUpConnection>{{11, "a"}, {12, "b"}, {13, "c"}};
  library_.failingHandle = 11;
  HangUp(library_, notices_);
  EXPECT_THAT(library_.calls,
              ElementsAre("Load", "Address RasEnumConnectionsA", "Address RasHangUpA", "Enum 100",
                          "HangUp 11", "HangUp 12", "HangUp 13", "Release"));
  EXPECT_THAT(boxes_.shown, IsEmpty());
}

// A failed listing goes straight to Release with no hang-up and no box.
TEST_F(HangUpTest, FailedListingOrNoConnectionsDropsNothing) {
  library_.connections = std::nullopt;
  HangUp(library_, notices_);
  EXPECT_THAT(library_.calls, ElementsAre("Load", "Address RasEnumConnectionsA",
                                          "Address RasHangUpA", "Enum 100", "Release"));
  EXPECT_THAT(boxes_.shown, IsEmpty());
}

// An address of 0 counts as missing: the listing is skipped, Release still runs, and the report
// naming that procedure shows only when not quiet.
TEST_F(HangUpTest, MissingProceduresAreReportedUnlessQuiet) {
  struct Case {
    std::string missing;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"RasEnumConnectionsA",
       "Ошибка получения адреса процедуры RasEnumConnectionsA из "
       "RasApi32.dll\r\nКлюч -HU не будет работать!"},
      {"RasHangUpA",
       "Ошибка получения адреса процедуры RasHangUpA из "
       "RasApi32.dll\r\nКлюч -HU не будет работать!"},
  };
  for (bool quiet : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.missing + (quiet ? " quiet" : ""));
      // A fresh library for each case, so calls and addresses start over.
      FakeDialUpLibrary library;
      library.addresses.erase(c.missing);
      library.connections = std::vector<DialUpConnection>{{11, "a"}};
      settings_.quiet = quiet;
      boxes_.shown.clear();
      HangUp(library, notices_);
      EXPECT_EQ(boxes_.Texts(),
                quiet ? std::vector<std::string>{} : std::vector<std::string>{c.report});
      EXPECT_EQ(library.calls.back(), "Release");
      EXPECT_THAT(library.calls, ::testing::Not(::testing::Contains("Enum 100")));
    }
  }
}

// A look-up that throws is shown as one box with a tag ahead of the error text; no hang-up runs
// and Release still comes last.
TEST_F(HangUpTest, FailedLookUpIsReportedWithItsTagAndDropsNothing) {
  for (const char* failing : {"RasEnumConnectionsA", "RasHangUpA"}) {
    SCOPED_TRACE(failing);
    FakeDialUpLibrary library;
    library.failingLookup = failing;
    library.connections = std::vector<DialUpConnection>{{11, "a"}};
    boxes_.shown.clear();
    HangUp(library, notices_);
    EXPECT_THAT(boxes_.Texts(), ElementsAre("QUORVEL(547) lookup broke"));
    EXPECT_THAT(library.calls, ::testing::Not(::testing::Contains("HangUp 11")));
    EXPECT_EQ(library.calls.back(), "Release");
  }
}

// When Load fails nothing else is called, Release included, and the report uses the error icon.
TEST_F(HangUpTest, UnloadableServiceIsNotReleased) {
  library_.handle = std::nullopt;
  HangUp(library_, notices_);
  EXPECT_THAT(library_.calls, ElementsAre("Load"));
  EXPECT_THAT(boxes_.Texts(), ElementsAre(kNotInstalled));
  EXPECT_EQ(boxes_.shown[0].icon, MessageIcon::Error);
}

}  // namespace
}  // namespace quorvel

// Lets gtest take its own flags from the command line, then runs every registered test; the return
// is nonzero if any fails.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
