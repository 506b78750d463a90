// The Kannel example scenario against a real Kannel from Debian's packages (kannel and
// kannel-extras): bearerbox with a fake SMS centre connection, the fake SMS centre of
// kannel-extras printing every message it gets, and smsbox with a sendsms user, all on free
// loopback ports with their configuration in a temporary folder. The real program sends
// through the scenario; what the fake SMS centre printed must be the message exactly.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/gateways/stand_ins.h"
#include "tests/testing/free_ports.h"
#include "tests/testing/processes.h"
#include "tests/testing/program_home.h"

namespace quorvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBearerbox = "/usr/sbin/bearerbox";
const std::string kSmsbox = "/usr/sbin/smsbox";
const std::string kFakeSmsc = "/usr/lib/kannel/test/fakesmsc";
const std::string kLogin = "ivan";
const std::string kPassword = "s3cret-Pass";
const std::string kAdminPassword = "adm1n";

// One message as the fake SMS centre printed it.
struct CentreMessage {
  std::string from, to, type, text;  // text in UTF-8, decoded from UCS-2 when type is "ucs-2"
};

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The messages in the fake SMS centre's output, one line "Got message N: <from to type text>"
// each, a UCS-2 text as its percent-encoded UTF-16 bytes. The fake centre's protocol is a line a
// message and carries a 7-bit text as it is, so a line break inside one makes the centre read
// the rest as a message of its own, printed without sender, receiver and type: such a line is
// the continuation of the message before it.
std::vector<CentreMessage> ParseCentreOutput(const std::string& output) {
  std::vector<CentreMessage> messages;
  static const std::regex printed(R"(DEBUG: Got message \d+: <(.*)>$)");
  static const std::regex fields(R"(^(\S+) (\S+) (text|ucs-2|data|udh-data|udh-text) (.*)$)");
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch entry, parts;
    if (!std::regex_search(line, entry, printed)) continue;
    std::string content = entry[1];
    if (std::regex_match(content, parts, fields)) {
      CentreMessage message{parts[1], parts[2], parts[3], parts[4]};
      if (message.type == "ucs-2") message.text = Utf16BeToUtf8(PercentDecoded(message.text));
      messages.push_back(message);
    } else if (!messages.empty() && messages.back().type == "text") {
      messages.back().text += "\n" + content;
    }
  }
  return messages;
}

// The three Kannel programs, started in that order and stopped (with their process groups)
// when the object goes, whatever the test did meanwhile.
class Kannel {
 public:
  // Without the centre, Kannel takes messages and keeps them until StartCentre.
  explicit Kannel(bool withCentre) {
    std::vector<int> ports = testing::FreePorts(4);
    adminPort_ = ports[0];
    boxPort_ = ports[1];
    centrePort_ = ports[2];
    sendsmsPort_ = ports[3];
    WriteFileBytes(dir_.File("kannel.conf"), Configuration());
    bearerbox_.emplace(StartLogged("bearerbox.out", {kBearerbox, dir_.File("kannel.conf")}));
    WaitFor("bearerbox to listen",
            [this] { return AdminStatus().find("Status: running") != std::string::npos; });
    smsbox_.emplace(StartLogged("smsbox.out", {kSmsbox, dir_.File("kannel.conf")}));
    ready_ = WaitFor("smsbox to connect", [this] {
      return AdminStatus().find("smsbox:") != std::string::npos && SendsmsAnswers();
    });
    if (withCentre) ready_ = ready_ && StartCentre();
  }

  // Starts the fake SMS centre and waits until bearerbox has it online.
  bool StartCentre() {
    centre_.emplace(
        StartLogged("fakesmsc.out", {kFakeSmsc, "-H", "127.0.0.1", "-r",
                                     std::to_string(centrePort_), "-m", "0", "100 200 text nop"}));
    return WaitFor("the fake SMS centre to connect",
                   [this] { return AdminStatus().find("(online") != std::string::npos; });
  }

  bool ready() const { return ready_; }
  std::string SendsmsAddress() const { return "http://127.0.0.1:" + std::to_string(sendsmsPort_); }
  std::vector<CentreMessage> CentreMessages() const {
    return ParseCentreOutput(ReadFileBytes(dir_.File("fakesmsc.out")));
  }
  // Waits until the fake SMS centre printed that many messages.
  bool WaitForCentreMessages(size_t count) const {
    return WaitFor("the fake SMS centre to print a message",
                   [&] { return CentreMessages().size() >= count; });
  }
  // What every program printed, for a failure message.
  std::string Outputs() const {
    std::string all;
    for (const char* name : {"bearerbox.out", "smsbox.out", "fakesmsc.out"}) {
      all += std::string("---- ") + name + "\n" + ReadFileBytes(dir_.File(name));
    }
    return all;
  }
  const std::string& folder() const { return dir_.path(); }

 private:
  std::string Configuration() const {
    const std::string port = std::to_string(boxPort_);
    return "group = core\n"
           "admin-port = " +
           std::to_string(adminPort_) +
           "\n"
           "admin-password = " +
           kAdminPassword +
           "\n"
           "admin-interface = 127.0.0.1\n"
           "smsbox-port = " +
           port +
           "\n"
           "smsbox-interface = 127.0.0.1\n"
           "box-allow-ip = 127.0.0.1\n"
           "log-file = \"" +
           dir_.File("bearerbox.log") +
           "\"\n"
           "access-log = \"" +
           dir_.File("access.log") +
           "\"\n"
           "\n"
           "group = smsc\n"
           "smsc = fake\n"
           "smsc-id = fake\n"
           "host = 127.0.0.1\n"
           "our-host = 127.0.0.1\n"
           "port = " +
           std::to_string(centrePort_) +
           "\n"
           "connect-allow-ip = 127.0.0.1\n"
           "\n"
           "group = smsbox\n"
           "bearerbox-host = 127.0.0.1\n"
           "bearerbox-port = " +
           port +
           "\n"
           "sendsms-port = " +
           std::to_string(sendsmsPort_) +
           "\n"
           "sendsms-interface = 127.0.0.1\n"
           "log-file = \"" +
           dir_.File("smsbox.log") +
           "\"\n"
           "\n"
           "group = sendsms-user\n"
           "username = " +
           kLogin +
           "\n"
           "password = " +
           kPassword +
           "\n"
           "default-sender = 4242\n"
           "max-messages = 10\n"
           "concatenation = true\n";
  }

  // Starts a program with its output in a file of the folder, so that it can be read while the
  // program runs.
  StartedProcess StartLogged(const std::string& outputName, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", dir_.File(outputName)});
    ProcessOptions options;
    options.workingDirectory = dir_.path();
    return StartProcess(argv, options);
  }

  std::string AdminStatus() const {
    httplib::Client client("127.0.0.1", adminPort_);
    auto result = client.Get("/status.txt?password=" + kAdminPassword);
    return result ? result->body : std::string("no answer");
  }

  bool SendsmsAnswers() const {
    httplib::Client client("127.0.0.1", sendsmsPort_);
    return static_cast<bool>(client.Get("/cgi-bin/sendsms"));
  }

  // Waits for a condition of the running programs, for at most a minute (they start in about a
  // second); false, with a test failure naming what was awaited, when it never came.
  template <typename Condition>
  bool WaitFor(const char* what, Condition condition) const {
    for (int i = 0; i < 600; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "waited in vain for " << what << "\n" << Outputs();
    return false;
  }

  TempDir dir_;
  int adminPort_ = 0, boxPort_ = 0, centrePort_ = 0, sendsmsPort_ = 0;
  // Declared last: destroyed first, the SMS centre and smsbox before bearerbox.
  std::optional<StartedProcess> bearerbox_, smsbox_, centre_;
  bool ready_ = false;
};

class KannelTest : public ::testing::Test {
 protected:
  virtual bool CentreAtStart() const { return true; }
  void SetUp() override {
    for (const std::string& program : {kBearerbox, kSmsbox, kFakeSmsc}) {
      if (access(program.c_str(), X_OK) != 0) {
        GTEST_SKIP() << program << " is missing: install the Debian packages kannel and "
                     << "kannel-extras (scripts/install-deps.sh does)";
      }
    }
    kannel_ = std::make_unique<Kannel>(CentreAtStart());
    ASSERT_TRUE(kannel_->ready());
    WriteFileBytes(home_.File("kannel.jss"),
                   ExampleScenario("kannel", {{"Gateway", kannel_->SendsmsAddress()}}));
  }
  void TearDown() override {
    if (!kannel_) return;
    std::string folder = kannel_->folder();
    kannel_.reset();
    ExpectNothingRunsWith(folder);
    home_.ExpectNoBrowserLeft();
  }

  ProcessResult Send(const std::string& password, bool asTyped, const std::string& text) {
    std::vector<std::string> argv = {QUORVEL_BINARY, "-U", kLogin, "-P", password};
    if (asTyped) argv.push_back("-T");
    argv.insert(argv.end(), {"-J", "kannel", "+79001234567", text});
    return RunProcess(argv, home_.Options());
  }

  struct Message {
    std::string what;
    bool asTyped;  // -T: no transliteration
    std::string typed, arrives;
    std::string type;  // as the fake centre names the coding: "text" or "ucs-2"
  };

  // Sends each message and expects the fake SMS centre to print it exactly, once.
  void ExpectArrival(const std::vector<Message>& messages) {
    size_t count = kannel_->CentreMessages().size();
    for (const Message& message : messages) {
      SCOPED_TRACE(message.what);
      ProcessResult result = Send(kPassword, message.asTyped, message.typed);
      EXPECT_EQ(result.exitStatus, 200) << result.err;
      EXPECT_THAT(result.err, HasSubstr("Сообщение успешно отправлено!"));
      if (result.exitStatus != 200) continue;  // nothing to wait for; the next may still go
      bool arrived = kannel_->WaitForCentreMessages(++count);
      auto printed = kannel_->CentreMessages();
      EXPECT_EQ(printed.size(), count) << kannel_->Outputs();
      if (!arrived || printed.size() != count) {
        count = printed.size();
        continue;
      }
      EXPECT_EQ(printed.back().text, message.arrives) << kannel_->Outputs();
      EXPECT_EQ(printed.back().type, message.type);
      EXPECT_EQ(printed.back().to, "79001234567");
      EXPECT_EQ(printed.back().from, "4242");
    }
  }

  ProgramHome home_;
  std::unique_ptr<Kannel> kannel_;
};

TEST_F(KannelTest, LatinCyrillicAndLineBreaksArriveAtTheSmsCentreExactly) {
  ExpectArrival({
      {"Latin with the characters an address gives meaning to", false,
       "Hello & welcome: 1+1=2, 100% #1? a/b", "Hello & welcome: 1+1=2, 100% #1? a/b", "text"},
      {"Cyrillic, transliterated", false, "Привет, мир", "Privet, mir", "text"},
      {"Cyrillic as typed", true, "Привет, мир", "Привет, мир", "ucs-2"},
      {"a line break", true, "Line one\\nLine two", "Line one\nLine two", "text"},
      {"the GSM alphabet's extension characters, still 7-bit", true, "Sale: 5€ {a|b} [c] ~^",
       "Sale: 5€ {a|b} [c] ~^", "text"},
  });
}

// These characters are not in Windows-1251: they reach Kannel only when the program keeps every
// text in Unicode.
TEST_F(KannelTest, TextOutsideWindows1251ArrivesAtTheSmsCentreExactly) {
  ExpectArrival({
      {"as typed", true, "Grüße 😀 中文 café", "Grüße 😀 中文 café", "ucs-2"},
      {"transliterated: only Cyrillic changes", false, "Grüße 😀 中文 café, мир",
       "Grüße 😀 中文 café, mir", "ucs-2"},
  });
}

TEST_F(KannelTest, WrongPasswordFailsWithKannelsText) {
  ProcessResult refused = Send("wrong-password", true, "Hello");
  EXPECT_NE(refused.exitStatus, 200);
  EXPECT_THAT(refused.err, HasSubstr("Ошибка отправки сообщения!"));
  EXPECT_THAT(refused.err, HasSubstr("Authorization failed for sendsms"));
  EXPECT_THAT(refused.err, Not(HasSubstr("Сообщение успешно отправлено!")));
  // The right password afterwards is taken, and only that message reaches the centre.
  ProcessResult sent = Send(kPassword, true, "After the refusal");
  EXPECT_EQ(sent.exitStatus, 200) << sent.err;
  ASSERT_TRUE(kannel_->WaitForCentreMessages(1));
  auto messages = kannel_->CentreMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "After the refusal");
}

class KannelCentreAwayTest : public KannelTest {
 protected:
  bool CentreAtStart() const override { return false; }
};

// With its SMS centre away Kannel answers "3: Queued for later delivery": the message is taken,
// so the send succeeded, and it goes out once the centre is there.
TEST_F(KannelCentreAwayTest, QueuedMessageIsSentAndArrivesWhenTheCentreComes) {
  ProcessResult queued = Send(kPassword, true, "Queued, Привет");
  EXPECT_EQ(queued.exitStatus, 200) << queued.err;
  EXPECT_THAT(queued.err, HasSubstr("Сообщение успешно отправлено!"));
  ASSERT_TRUE(kannel_->StartCentre());
  ASSERT_TRUE(kannel_->WaitForCentreMessages(1));
  auto messages = kannel_->CentreMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Queued, Привет");
  EXPECT_EQ(messages[0].type, "ucs-2");
}

}  // namespace
}  // namespace quorvel::testing
