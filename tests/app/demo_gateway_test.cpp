// The bundled demo gateway, driven over HTTP as a browser would, and the example scenarios run
// in the real script engine against it. The last test sends through the real program.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJSEngine>
#include <QJSValue>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/text_codec.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/program_home.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessOptions;
using testing::ProgramHome;
using testing::ReadFileBytes;
using testing::RunProcess;
using testing::TempDir;
using testing::WriteFileBytes;

const std::string kGateway = QUORVEL_GATEWAY_BINARY;
const std::string kOkMarker = "<p id=\"status\" class=\"ok\">SMS accepted</p>";
const std::string kErrorMarker = "<p id=\"status\" class=\"error\">";

// The gateway's pages and form fields are Windows-1251.
std::string Cp(const std::string& utf8) { return Utf8ToCp1251Lossy(utf8); }

// Percent-encodes every byte but the unreserved ones, as a browser encodes a form field.
std::string Encode(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// The gateway as a child process. It dies with the test process (parent-death signal), so a
// crashing test leaves nothing behind.
class GatewayProcess {
 public:
  GatewayProcess(const TempDir& dir, std::vector<std::string> extra = {}) {
    portFile_ = dir.File("port");
    outFile_ = dir.File("gateway.out");
    unlink(portFile_.c_str());
    std::vector<std::string> argv = {kGateway, "--port", "0", "--port-file", portFile_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The argument vector is made before the fork: the child must not allocate.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execv(args[0], args.data());
      _exit(127);
    }
    // Wait for the port file: the gateway writes it once it listens.
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::string text = ReadFileBytes(portFile_);
      if (!text.empty())
        port_ = std::stoi(text);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~GatewayProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string output() const { return ReadFileBytes(outFile_); }

  // Sends the signal and waits for the exit; returns the wait status.
  int StopWith(int signalNumber) {
    kill(pid_, signalNumber);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  std::string portFile_, outFile_;
  pid_t pid_ = -1;
  int port_ = 0;
};

std::vector<nlohmann::json> ReadJournal(const std::string& path) {
  std::vector<nlohmann::json> entries;
  std::istringstream in(ReadFileBytes(path));
  for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
  return entries;
}

class DemoGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway_ = std::make_unique<GatewayProcess>(
        dir_, std::vector<std::string>{"--journal", journal(), "--login", "ivan", "--password",
                                       "секрет"});
    ASSERT_GT(gateway_->port(), 0) << gateway_->output();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", gateway_->port());
    client_->set_url_encode(false);  // the tests encode themselves, as a browser does
  }

  std::string journal() const { return dir_.File("journal.jsonl"); }

  httplib::Result PostForm(const std::string& path, const std::string& body,
                           const std::string& cookie = "") {
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    return client_->Post(path, headers, body, "application/x-www-form-urlencoded");
  }

  // Logs in with the gateway's credentials and returns the "name=value" of the session cookie.
  std::string LogIn() {
    auto result = PostForm("/login", "login=ivan&password=" + Encode(Cp("секрет")));
    if (!result || result->status != 303) return "";
    std::string cookie = result->get_header_value("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }

  TempDir dir_;
  std::unique_ptr<GatewayProcess> gateway_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(DemoGatewayTest, GetSendAcceptsUtf8AndJournalsExactBytes) {
  std::string text = "Привет + \"мир\" <b>&";
  auto result = client_->Get("/send?phone=%2B79001234567&text=" + Encode(text));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(result->body, HasSubstr(kOkMarker));
  // What was received is shown, escaped so a message cannot inject markup.
  EXPECT_THAT(result->body, HasSubstr("Привет + &quot;мир&quot; &lt;b&gt;&amp;"));
  EXPECT_THAT(result->body, Not(HasSubstr("<b>&")));

  auto entries = ReadJournal(journal());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["endpoint"], "GET /send");
  EXPECT_EQ(entries[0]["phone"], "+79001234567");
  EXPECT_EQ(entries[0]["text"], text);
  EXPECT_EQ(entries[0]["charset"], "utf-8");
  EXPECT_EQ(entries[0]["bytes"], "d09fd180d0b8d0b2d0b5d182202b2022d0bcd0b8d18022203c623e26");
}

TEST_F(DemoGatewayTest, PostSendTakesTheBodyWhateverItsType) {
  // The program sends only the headers a scenario names, so a body may come without a type.
  auto result = client_->Post("/send", "phone=79001234567&text=two%0D%0Alines+here", "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_THAT(result->body, HasSubstr(kOkMarker));
  auto entries = ReadJournal(journal());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["endpoint"], "POST /send");
  EXPECT_EQ(entries[0]["text"], "two\r\nlines here");
}

TEST_F(DemoGatewayTest, SendRefusesBadInputWithAnErrorMarkerAndJournalsNothing) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"text=hello", "Error: no phone number"},
      {"phone=12ab5678&text=hello", "Error: the phone number must be 5 to 15 digits"},
      {"phone=1234&text=hello", "Error: the phone number must be 5 to 15 digits"},
      {"phone=79001234567&text=+%20%0A", "Error: no message text"},
      {"phone=79001234567&text=%CF%F0%E8", "Error: the message text is not UTF-8"},
      {"phone=79001234567&text=" + std::string(1001, 'a'), "Error: the message text is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    for (bool viaGet : {false, true}) {
      auto result = viaGet ? client_->Get("/send?" + c.body) : PostForm("/send", c.body);
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, 400);
      EXPECT_THAT(result->body, HasSubstr(kErrorMarker + c.error + "</p>"));
      EXPECT_THAT(result->body, Not(HasSubstr("SMS accepted")));
    }
  }
  EXPECT_EQ(ReadFileBytes(journal()), "");
}

TEST_F(DemoGatewayTest, PagesWithFormsAreWindows1251) {
  for (const char* path : {"/login", "/form"}) {
    SCOPED_TRACE(path);
    auto result = client_->Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=windows-1251");
    EXPECT_THAT(result->body, HasSubstr("charset=windows-1251\">"));
    EXPECT_THAT(result->body, HasSubstr(Cp("Пароль:")));
    EXPECT_THAT(result->body, Not(HasSubstr("Пароль:")));  // no UTF-8 bytes slipped through
  }
  auto form = client_->Get("/form");
  ASSERT_TRUE(form);
  const std::string fields[] = {"<form name=\"sms\" method=\"post\" action=\"/form\">",
                                "<input type=\"text\" name=\"login\">",
                                "<input type=\"password\" name=\"password\">",
                                "<input type=\"text\" name=\"phone\">",
                                "<textarea name=\"text\"",
                                "<input type=\"submit\" name=\"send\"",
                                Cp("<h1>Отправка SMS</h1>")};
  for (const std::string& field : fields) {
    EXPECT_THAT(form->body, HasSubstr(field));
  }
}

TEST_F(DemoGatewayTest, LoginSetsASessionThatTheFormAccepts) {
  auto wrong = PostForm("/login", "login=ivan&password=wrong");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
  EXPECT_THAT(wrong->body, HasSubstr(kErrorMarker + Cp("Ошибка: неверный логин или пароль")));

  // The password was given on the command line in UTF-8 and arrives in Windows-1251.
  std::string cookie = LogIn();
  ASSERT_THAT(cookie, ::testing::StartsWith("qsid="));

  auto page = client_->Get("/form", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_THAT(page->body, HasSubstr(Cp("Вы вошли как ivan")));

  std::string text = Cp("Привет,\r\nмир");
  auto sent = PostForm("/form",
                       "login=&password=&phone=79001234567&text=" + Encode(text) +
                           "&send=" + Encode(Cp("Отправить")),
                       cookie);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200);
  EXPECT_THAT(sent->body, HasSubstr(kOkMarker));
  EXPECT_THAT(sent->body, HasSubstr("<pre id=\"text\">" + text + "</pre>"));

  auto entries = ReadJournal(journal());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["endpoint"], "POST /form");
  EXPECT_EQ(entries[0]["charset"], "windows-1251");
  EXPECT_EQ(entries[0]["login"], "ivan");
  EXPECT_EQ(entries[0]["text"], "Привет,\r\nмир");
  EXPECT_EQ(entries[0]["bytes"], "cff0e8e2e5f22c0d0aece8f0");
}

TEST_F(DemoGatewayTest, FormLogsInAndSendsInOneSubmission) {
  std::string password = Encode(Cp("секрет"));
  struct Case {
    std::string fields;
    std::string cookie;
    int status;
    std::string marker;
    bool startsSession;  // right login and password start a session, even if the send fails
  } cases[] = {
      // Login and password in the form itself: no session needed, one is started.
      {"login=ivan&password=" + password + "&phone=79001234567&text=ok", "", 200, kOkMarker, true},
      {"login=ivan&password=bad&phone=79001234567&text=x", "", 403,
       kErrorMarker + Cp("Ошибка: неверный логин или пароль"), false},
      {"login=&password=&phone=79001234567&text=x", "", 403,
       kErrorMarker + Cp("Ошибка: войдите в систему"), false},
      {"login=&password=&phone=79001234567&text=x", "qsid=forged", 403,
       kErrorMarker + Cp("Ошибка: войдите в систему"), false},
      {"login=ivan&password=" + password + "&phone=%2B7&text=x", "", 400,
       kErrorMarker + Cp("Ошибка: номер телефона"), true},
      {"login=ivan&password=" + password + "&phone=79001234567&text=", "", 400,
       kErrorMarker + Cp("Ошибка: пустое сообщение"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    auto result = PostForm("/form", c.fields, c.cookie);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_THAT(result->body, HasSubstr(c.marker));
    EXPECT_EQ(result->has_header("Set-Cookie"), c.startsSession);
  }
  EXPECT_EQ(ReadJournal(journal()).size(), 1u);
}

TEST_F(DemoGatewayTest, JournalNumbersEveryAcceptedMessageInOrder) {
  std::string cookie = LogIn();
  ASSERT_FALSE(cookie.empty());
  ASSERT_TRUE(client_->Get("/send?phone=111111&text=one"));
  ASSERT_TRUE(PostForm("/send", "phone=222222&text=bad%FF"));  // refused: not UTF-8
  ASSERT_TRUE(PostForm("/send", "phone=333333&text=three"));
  ASSERT_TRUE(PostForm("/form", "phone=444444&text=%E4", cookie));
  auto entries = ReadJournal(journal());
  ASSERT_EQ(entries.size(), 3u);
  std::vector<std::string> phones, endpoints;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]["id"], i + 1);
    EXPECT_THAT(entries[i]["time"].get<std::string>(), ::testing::MatchesRegex("....-..-..T.*Z"));
    phones.push_back(entries[i]["phone"]);
    endpoints.push_back(entries[i]["endpoint"]);
  }
  EXPECT_EQ(phones, (std::vector<std::string>{"111111", "333333", "444444"}));
  EXPECT_EQ(endpoints, (std::vector<std::string>{"GET /send", "POST /send", "POST /form"}));
  EXPECT_EQ(entries[2]["text"], "д");
  EXPECT_EQ(entries[2]["bytes"], "e4");
}

// Listening sockets of this process's port in /proc/net/tcp, as "address:port" in hex.
std::vector<std::string> ListeningAddresses(int port) {
  std::vector<std::string> found;
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(ReadFileBytes(table));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == portHex) {
        found.push_back(local);
      }
    }
  }
  return found;
}

TEST(DemoGatewayProcessTest, ListensOnLoopbackOnlyAndStopsCleanlyOnSignals) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    TempDir dir;
    GatewayProcess gateway(dir);
    ASSERT_GT(gateway.port(), 0);
    EXPECT_EQ(ListeningAddresses(gateway.port()), (std::vector<std::string>{"0100007F:" + [&] {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04X", gateway.port());
                return std::string(hex);
              }()}));
    EXPECT_THAT(gateway.output(),
                HasSubstr("listening on http://127.0.0.1:" + std::to_string(gateway.port())));
    // A connection the client keeps open does not keep the gateway alive.
    httplib::Client client("127.0.0.1", gateway.port());
    client.set_keep_alive(true);
    ASSERT_TRUE(client.Get("/"));
    int status = gateway.StopWith(signalNumber);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(gateway.output(), HasSubstr("quorvel-demo-gateway: stopped"));
    EXPECT_TRUE(ListeningAddresses(gateway.port()).empty());
  }
}

TEST(DemoGatewayProcessTest, RefusesABadCommandLineOrABusyPort) {
  TempDir dir;
  GatewayProcess first(dir);
  ASSERT_GT(first.port(), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--port", "http"}, 2, "the port must be a number from 0 to 65535"},
      {{"--port", "70000"}, 2, "the port must be a number from 0 to 65535"},
      {{"--verbose", "x"}, 2, "unknown argument --verbose"},
      {{"--journal"}, 2, "missing value after --journal"},
      {{"--port", std::to_string(first.port())}, 1, "cannot listen on 127.0.0.1:"},
      {{"--port", "0", "--journal", dir.File("no/such/folder/j")}, 1, "cannot open the journal"},
      {{"--help"}, 0, "usage: quorvel-demo-gateway"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kGateway};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    ProcessOptions options;
    options.timeoutSeconds = 20;
    auto result = RunProcess(argv, options);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_THAT(result.out + result.err, HasSubstr(c.message));
  }
}

// ---- The example scenarios in the real script engine, against the real gateway ----

std::string ScenarioText(const std::string& name, int port) {
  std::string text =
      ReadFileBytes(std::string(QUORVEL_SOURCE_DIR) + "/examples/scenarios/" + name + ".jss");
  // The same edit scripts/demo.sh makes to point a copy at the gateway it started.
  const std::string fixed = "http://127.0.0.1:8765";
  size_t at = text.find(fixed);
  if (at != std::string::npos)
    text.replace(at, fixed.size(), "http://127.0.0.1:" + std::to_string(port));
  return text;
}

class DemoScenarioTest : public DemoGatewayTest {
 protected:
  void Load(const std::string& name) {
    QJSValue result = engine_.evaluate(QString::fromStdString(ScenarioText(name, gateway_->port())),
                                       QString::fromStdString(name + ".jss"));
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
  }
  std::string Call(const char* function, const QJSValueList& args = {}) {
    QJSValue f = engine_.globalObject().property(function);
    EXPECT_TRUE(f.isCallable()) << function;
    QJSValue value = f.call(args);
    EXPECT_FALSE(value.isError()) << function << ": " << value.toString().toStdString();
    return value.isUndefined() ? "" : value.toString().toStdString();
  }
  // The send arguments as the program passes them: the phone without its "+", line breaks in
  // the message as backslash and n.
  QJSValueList SendArguments(const QString& message, bool transliterate = false) {
    return {QJSValue("79001234567"), QJSValue(message), QJSValue(transliterate), QJSValue("ivan"),
            QJSValue(QString::fromUtf8("секрет"))};
  }
  std::string PathOf(const std::string& address) {
    std::string prefix = gateway_->address();
    EXPECT_EQ(address.substr(0, prefix.size()), prefix);
    return address.substr(prefix.size());
  }

  QJSEngine engine_;
};

TEST_F(DemoScenarioTest, EveryScenarioAnswersTheCommonQuestions) {
  for (const char* name : {"demo_get", "demo_post", "demo_form"}) {
    SCOPED_TRACE(name);
    Load(name);
    EXPECT_THAT(Call("Help"), HasSubstr(gateway_->address()));
    EXPECT_EQ(Call("MaxLength", {QJSValue(true)}), "160");
    EXPECT_EQ(Call("MaxLength", {QJSValue(false)}), "70");
    EXPECT_EQ(Call("Referer"), gateway_->address() + "/");
    EXPECT_EQ(Call("Timeout", {QJSValue(200)}), "5");
    EXPECT_EQ(Call("Timeout", {QJSValue(0)}), "0");
    EXPECT_EQ(Call("Timeout", {QJSValue(-1)}), "0");
    // The verdict on the gateway's own pages, success and failure alike.
    auto accepted = client_->Get("/send?phone=79001234567&text=hi");
    auto refused = client_->Get("/send?phone=7&text=hi");
    ASSERT_TRUE(accepted && refused);
    EXPECT_EQ(Call("ResultHTML", {QJSValue(QString::fromStdString(accepted->body))}), "OK");
    EXPECT_EQ(Call("ResultHTML", {QJSValue(QString::fromStdString(refused->body))}),
              "Error: the phone number must be 5 to 15 digits");
    EXPECT_EQ(Call("ResultHTML", {QJSValue("<html>Service unavailable</html>")}),
              "The gateway gave an unexpected page");
  }
}

TEST_F(DemoScenarioTest, GetScenarioBuildsAnAddressTheGatewayAccepts) {
  Load("demo_get");
  EXPECT_EQ(Call("TypeRequest"), "GET");
  EXPECT_EQ(Call("Header"), "");
  std::string address =
      Call("Request", SendArguments(QString::fromUtf8("Привет & пока\\nвторая строка 100%")));
  auto result = client_->Get(PathOf(address));
  ASSERT_TRUE(result);
  EXPECT_EQ(Call("ResultHTML", {QJSValue(QString::fromStdString(result->body))}), "OK");
  auto entries = ReadJournal(journal());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["text"], "Привет & пока\nвторая строка 100%");
}

TEST_F(DemoScenarioTest, PostScenarioBuildsABodyTheGatewayAccepts) {
  Load("demo_post");
  EXPECT_EQ(Call("TypeRequest"), "POST");
  EXPECT_EQ(Call("Header"), "Content-Type: application/x-www-form-urlencoded");
  std::string path = PathOf(Call("Request", SendArguments("ignored")));
  // Data gets the message with real line breaks.
  std::string body = Call("Data", SendArguments(QString::fromUtf8("a+b=c&d\r\nПривет")));
  auto result = client_->Post(path, body, "application/x-www-form-urlencoded");
  ASSERT_TRUE(result);
  EXPECT_EQ(Call("ResultHTML", {QJSValue(QString::fromStdString(result->body))}), "OK");
  auto entries = ReadJournal(journal());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["phone"], "79001234567");
  EXPECT_EQ(entries[0]["text"], "a+b=c&d\r\nПривет");
}

TEST_F(DemoScenarioTest, FormScenarioDescribesTheGatewaysForm) {
  Load("demo_form");
  EXPECT_EQ(Call("TypeRequest"), "FORM");
  std::string path = PathOf(Call("Request", SendArguments("x")));
  EXPECT_EQ(path, "/form");
  std::string items = Call("FormItems", SendArguments(QString::fromUtf8("Привет,\\nмир")));
  EXPECT_EQ(items,
            "FORM=sms,5\r\n"
            "1=INPUT,text,^login$,ivan\r\n"
            "2=INPUT,password,^password$,секрет\r\n"
            "3=INPUT,text,^phone$,79001234567\r\n"
            "4=TEXTAREA,textarea,^text$,Привет,\\nмир\r\n"
            "5=INPUT,submit,^send$,\r\n"
            "SUBMIT=5,click");
  // A login or password with a line break must not add lines to the list.
  QJSValueList broken = SendArguments("x");
  broken[3] = QJSValue("iv\r\nan");
  EXPECT_THAT(Call("FormItems", broken), HasSubstr("1=INPUT,text,^login$,iv an\r\n"));

  // Every item names a field of that form: its pattern matches the name of an element with
  // that tag and type on the page the scenario requests.
  auto page = client_->Get(path);
  ASSERT_TRUE(page);
  std::regex itemLine(R"(^\d+=(\w+),(\w+),([^,]*),)");
  std::istringstream lines(items);
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch item;
    if (!std::regex_search(line, item, itemLine)) continue;
    std::string tag = item[1], type = item[2];
    std::regex name(item[3].str());
    std::regex element(tag == "TEXTAREA" ? R"re(<textarea name="([^"]*)")re"
                                         : "<input type=\"" + type + "\" name=\"([^\"]*)\"",
                       std::regex::icase);
    bool found = false;
    for (auto it = std::sregex_iterator(page->body.begin(), page->body.end(), element);
         it != std::sregex_iterator(); ++it) {
      found = found || std::regex_search((*it)[1].str(), name);
    }
    EXPECT_TRUE(found) << line;
    ++checked;
  }
  EXPECT_EQ(checked, 5);

  // The page after a submission, decoded from its charset as the program hands it over.
  auto sent = PostForm("/form", "login=ivan&password=" + Encode(Cp("секрет")) +
                                    "&phone=79001234567&text=" + Encode(Cp("Привет")));
  auto refused = PostForm("/form", "login=ivan&password=no&phone=79001234567&text=x");
  ASSERT_TRUE(sent && refused);
  EXPECT_EQ(Call("ResultHTML", {QJSValue(QStringFromUtf8(Cp1251ToUtf8(sent->body)))}), "OK");
  EXPECT_EQ(Call("ResultHTML", {QJSValue(QStringFromUtf8(Cp1251ToUtf8(refused->body)))}),
            "Ошибка: неверный логин или пароль");
}

// ---- The real program sending through the gateway ----

TEST_F(DemoGatewayTest, ProgramSendsThroughEveryScenario) {
  // The runs keep their browser profiles in the home's own TMPDIR, so one left behind shows.
  ProgramHome home;
  for (const char* name : {"demo_get", "demo_post", "demo_form"}) {
    WriteFileBytes(home.File(std::string(name) + ".jss"), ScenarioText(name, gateway_->port()));
  }
  ProcessOptions options = home.Options();
  struct Case {
    std::vector<std::string> args;
    std::string endpoint;
    std::string bytes;  // hex of the text the gateway got
  } cases[] = {
      {{"-T", "-J", "demo_get", "+79001234567", "Привет,", "мир"},
       "GET /send",
       "d09fd180d0b8d0b2d0b5d1822c20d0bcd0b8d180"},
      {{"-T", "-J", "demo_post", "79001234567", "one\\ntwo"}, "POST /send", "6f6e650d0a74776f"},
      // The login and password are stored by the same run, then read back for the send.
      {{"-T", "-U", "ivan", "-P", "секрет", "-J", "demo_form", "79001234567", "Привет,\\nмир"},
       "POST /form",
       "cff0e8e2e5f22c0d0aece8f0"},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    std::vector<std::string> argv = {QUORVEL_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = RunProcess(argv, options);
    EXPECT_EQ(result.exitStatus, 200) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Сообщение успешно отправлено!"));
    auto entries = ReadJournal(journal());
    ASSERT_EQ(entries.size(), ++sent);
    EXPECT_EQ(entries.back()["endpoint"], c.endpoint);
    EXPECT_EQ(entries.back()["phone"], "79001234567");
    EXPECT_EQ(entries.back()["bytes"], c.bytes);
  }

  // With -B a long message goes in numbered pieces of the scenario's length (70 untransliterated).
  auto pieces = RunProcess(
      {QUORVEL_BINARY, "-T", "-B", "-J", "demo_post", "79001234567", std::string(200, 'a')},
      options);
  EXPECT_EQ(pieces.exitStatus, 200) << pieces.err;
  auto entries = ReadJournal(journal());
  ASSERT_EQ(entries.size(), sent + 3);
  EXPECT_EQ(entries[sent]["text"], std::string(70, 'a'));
  EXPECT_EQ(entries[sent + 1]["text"], "1> " + std::string(67, 'a'));
  EXPECT_EQ(entries[sent + 2]["text"], "2> " + std::string(63, 'a'));
  sent += 3;

  // A refusal of the gateway is the program's failure, with the gateway's text.
  auto refused = RunProcess(
      {QUORVEL_BINARY, "-P", "wrong", "-J", "demo_form", "79001234567", "Privet"}, options);
  EXPECT_EQ(refused.exitStatus, 0);
  EXPECT_THAT(refused.err, HasSubstr("Ошибка отправки сообщения!"));
  EXPECT_THAT(refused.err, HasSubstr("Ошибка: неверный логин или пароль"));
  EXPECT_EQ(ReadJournal(journal()).size(), sent);
  home.ExpectNoBrowserLeft();
}

// Every character of a message reaches the gateway, whatever alphabet it is in, and a body goes
// out in the charset that its headers declare; a body that charset cannot hold is never sent.
TEST_F(DemoGatewayTest, ProgramSendsEveryCharacterInTheCharsetTheScenarioDeclares) {
  ProgramHome home;
  WriteFileBytes(home.File("demo_get.jss"), ScenarioText("demo_get", gateway_->port()));
  // POST scenarios that write the message into the body as it is, under a Content-Type line
  // with or without a charset.
  const std::string gateway = "http://127.0.0.1:" + std::to_string(gateway_->port());
  for (const auto& [name, contentType] : std::vector<std::pair<std::string, std::string>>{
           {"raw", ""},
           {"raw_utf8", "Content-Type: text/plain; charset=UTF-8"},
           {"raw_koi8", "Content-Type: text/plain; charset=koi8-r"}}) {
    WriteFileBytes(home.File(name + ".jss"),
                   "function Request() { return '" + gateway +
                       "/send'; }\n"
                       "function Referer() { return ''; }\n"
                       "function Header() { return '" +
                       contentType +
                       "'; }\n"
                       "function TypeRequest() { return 'POST'; }\n"
                       "function Data(phone, text) { return 'phone=' + phone + '&text=' + text; }\n"
                       "function ResultHTML(html) {\n"
                       "  return /class=\"ok\"/.test(html) ? 'OK' : 'refused';\n"
                       "}\n"
                       "function Timeout() { return 0; }\n");
  }
  ProcessOptions options = home.Options();
  const std::string text = "Grüße 😀 中文 café";
  struct Case {
    std::vector<std::string> args;
    std::string sentBytes;  // what the gateway must have got
  } cases[] = {
      {{"-T", "-J", "demo_get", "79001234567", text}, text},
      // Transliteration rewrites the Russian letters only.
      {{"-J", "demo_get", "79001234567", "Привет, " + text}, "Privet, " + text},
      {{"-T", "-J", "raw_utf8", "79001234567", "Привет, " + text}, "Привет, " + text},
      // The gateway takes UTF-8 only; what other charsets put on the wire is tested with the
      // browser alone.
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> argv = {QUORVEL_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = RunProcess(argv, options);
    EXPECT_EQ(result.exitStatus, 200) << result.err;
    auto entries = ReadJournal(journal());
    ASSERT_EQ(entries.size(), ++sent);
    std::string hex;
    for (unsigned char byte : c.sentBytes) {
      hex += "0123456789abcdef"[byte >> 4];
      hex += "0123456789abcdef"[byte & 15];
    }
    EXPECT_EQ(entries.back()["bytes"], hex);
  }

  // A character that the body's charset lacks: the send fails with the reason and the gateway
  // gets nothing, rather than a "?" in place of the letter.
  for (const char* scenario : {"raw", "raw_koi8"}) {
    auto refused = RunProcess({QUORVEL_BINARY, "-T", "-J", scenario, "79001234567", text}, options);
    EXPECT_EQ(refused.exitStatus, 255) << scenario;  // no page was judged
    EXPECT_THAT(refused.err, HasSubstr("QUORVEL(397) The request body was not sent"));
    EXPECT_THAT(refused.err, HasSubstr("\"ü\""));
    EXPECT_EQ(ReadJournal(journal()).size(), sent);
  }
  home.ExpectNoBrowserLeft();
}

}  // namespace
}  // namespace quorvel
