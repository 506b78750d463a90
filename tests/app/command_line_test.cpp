#include "app/command_line.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "run/stored_layouts.h"
#include "run/stored_settings.h"
#include "support/text_codec.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/fakes/fake_settings_store.h"

namespace quorvel {
namespace {

using testing::FakeMessageBoxes;
using testing::FakeSettingsStore;

void ZeroFiller(uint8_t* bytes, size_t count) { std::fill(bytes, bytes + count, 0x11); }

// Reads a command line against a store and boxes in memory. "q" stands for the program path.
class CommandLineTest : public ::testing::Test {
 protected:
  size_t Read(std::vector<std::string> parameters) {
    parameters.insert(parameters.begin(), "q");
    CommandLineServices services{
        store, boxes, [this](const std::string& d) { return directories.contains(d); }, ZeroFiller};
    size_t p = ReadSwitches(parameters, settings, services);
    TakePhone(parameters, p, settings);
    return p;
  }
  std::string StoredText(const std::string& name) {
    return ReadTextLayout(store.values.at(name).data);
  }

  FakeSettingsStore store;
  FakeMessageBoxes boxes;
  std::set<std::string> directories;
  RunSettings settings;
};

TEST_F(CommandLineTest, EverySwitchWithoutArgumentInBothFormsAndAnyCase) {
  const struct {
    const char* name;
    bool RunSettings::*flag;
  } switches[] = {{"q", &RunSettings::quiet},
                  {"v", &RunSettings::visibleWindow},
                  {"d", &RunSettings::debugMode},
                  {"dm", &RunSettings::debugMessages},
                  {"t", &RunSettings::noTransliteration},
                  {"b", &RunSettings::splitLongMessages},
                  {"h", &RunSettings::help},
                  {"hu", &RunSettings::hangUp},
                  {"l", &RunSettings::resultLogging}};
  for (const auto& s : switches) {
    std::string lower = s.name;
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    std::string mixed = upper.substr(0, 1) + lower.substr(1);
    for (const std::string& spelled :
         {"-" + lower, "-" + upper, "/" + lower, "/" + upper, "-" + mixed}) {
      settings = RunSettings{};
      EXPECT_EQ(Read({spelled, "79001234567", "hi"}), 2u) << spelled;
      EXPECT_TRUE(settings.*s.flag) << spelled;
      EXPECT_EQ(settings.phone, "79001234567");
    }
  }
  EXPECT_TRUE(store.writes.empty());
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(CommandLineTest, SwitchesWithArgumentsTakeTheNextParameterAsTyped) {
  directories.insert("/scen");
  Read({"/M",  "Mark 1",   "-j", "mts",   "-J",    "Mts",        "-J", "mts",
        "-f",  "Proxy:81", "-S", "/scen", "-lf",   "/tmp/L.log", "-U", "-Q",
        "-up", "PU",       "-W", "60",    "+7900", "text"});
  EXPECT_TRUE(settings.markFlag);
  EXPECT_EQ(settings.mark, "Mark 1");
  EXPECT_EQ(settings.scenarioNames, (std::vector<std::string>{"mts", "Mts", "mts"}));
  EXPECT_TRUE(settings.proxyFlag);
  EXPECT_EQ(settings.proxyAddress, "Proxy:81");
  // "-Q" after -U is the login, not quiet mode.
  EXPECT_FALSE(settings.quiet);
  EXPECT_EQ(StoredText(kLoginValue), "-Q");
  EXPECT_EQ(StoredText(kPathValue), "/scen");
  EXPECT_EQ(StoredText(kLogFileValue), "/tmp/L.log");
  EXPECT_EQ(StoredText(kProxyUserValue), "PU");
  EXPECT_EQ(ReadNumberLayout(store.values.at(kWaitValue).data), 60);
  EXPECT_EQ(settings.phone, "+7900");
  // Each stored at the moment its switch was read, in command-line order.
  std::vector<std::string> order;
  for (const auto& w : store.writes) order.push_back(w.name);
  EXPECT_EQ(order, (std::vector<std::string>{"PATH", "LOGFILE", "LOGIN", "ProxyUser", "WAIT"}));
  EXPECT_EQ(store.values.at(kLoginValue).kind, ValueKind::Text);
  EXPECT_EQ(store.values.at(kWaitValue).kind, ValueKind::Dword);
}

TEST_F(CommandLineTest, PositionRulesDecideWhereThePhoneIs) {
  const struct {
    std::vector<std::string> parameters;
    const char* phone;  // null: no phone
    size_t position;
  } cases[] = {
      // The last parameter is never read as a switch.
      {{"-Q", "-V"}, "-V", 2},
      // One-character parameters are skipped.
      {{"-", "79001234567", "hi"}, "79001234567", 2},
      {{"a", "b"}, "b", 2},
      // Unknown two- and three-character switches are skipped and take no argument.
      {{"-x", "-xy", "/zz", "790", "m"}, "790", 4},
      // Four characters or more end the switches and become the phone.
      {{"-xyz", "m"}, "-xyz", 1},
      {{"-D", "--help", "m"}, "--help", 2},
      // A parameter not starting with a switch character ends the switches.
      {{"12", "-Q", "m"}, "12", 1},
      // A value switch in the second-to-last position takes the last parameter: no phone.
      {{"-V", "-U", "login"}, nullptr, 4},
      {{"-J", "mts"}, nullptr, 3},
  };
  for (const auto& c : cases) {
    settings = RunSettings{};
    EXPECT_EQ(Read(c.parameters), c.position) << c.parameters[0];
    if (c.phone) {
      EXPECT_FALSE(settings.noPhone) << c.parameters[0];
      EXPECT_EQ(settings.phone, c.phone);
    } else {
      EXPECT_TRUE(settings.noPhone) << c.parameters[0];
      EXPECT_EQ(settings.phone, "");
    }
  }
  // "-x" took no argument, so "-xy" and "/zz" were read as (unknown) switches, not skipped
  // arguments; "-Q" after the phone was never read.
  settings = RunSettings{};
  Read({"-x", "-Q", "790", "m"});
  EXPECT_TRUE(settings.quiet);
  settings = RunSettings{};
  Read({"12", "-Q", "m"});
  EXPECT_FALSE(settings.quiet);
}

// --help and --version ask only in the phone's place, as the switches are walked; the value of a
// switch and the message are no request. Unknown switches are the skipped two- and
// three-character parameters, as typed.
TEST(CommandLineConventionsTest, HelpVersionAndUnknownSwitchesFollowTheWalk) {
  struct Case {
    std::vector<std::string> parameters;  // after parameter 0
    ConventionalRequest request;
    std::vector<std::string> unknown;
  } cases[] = {
      {{"--help"}, ConventionalRequest::kHelp, {}},
      {{"--version"}, ConventionalRequest::kVersion, {}},
      {{"-Q", "-J", "x", "--version"}, ConventionalRequest::kVersion, {}},
      {{"-X", "--help", "hello"}, ConventionalRequest::kHelp, {"-X"}},
      {{"-U", "--help"}, ConventionalRequest::kNone, {}},
      {{"79001234567", "--help"}, ConventionalRequest::kNone, {}},
      {{"--HELP"}, ConventionalRequest::kNone, {}},
      {{"-x", "/Yz", "-", "-J", "-q", "7900", "-X"}, ConventionalRequest::kNone, {"-x", "/Yz"}},
      {{}, ConventionalRequest::kNone, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parameters = {"quorvel"};
    parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
    SCOPED_TRACE(::testing::PrintToString(c.parameters));
    EXPECT_EQ(ConventionalRequestOf(parameters), c.request);
    EXPECT_EQ(UnknownSwitches(parameters), c.unknown);
  }
}

TEST_F(CommandLineTest, ScenarioFolderLosesTrailingSlashesAndMustExist) {
  directories = {"/data/scripts"};
  Read({"-S", "/data/scripts///", "790"});
  EXPECT_EQ(StoredText(kPathValue), "/data/scripts");
  EXPECT_TRUE(boxes.shown.empty());

  store.writes.clear();
  Read({"-S", "/no/such", "-S", "/no/other//", "790"});
  EXPECT_TRUE(store.writes.empty());
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Отсутствует директорий: /no/such",
                                                     "Отсутствует директорий: /no/other"}));
  // Reading goes on after the message.
  EXPECT_EQ(settings.phone, "790");
}

TEST_F(CommandLineTest, RootFolderKeepsItsOnlySlash) {
  directories = {"/"};
  for (const char* typed : {"/", "///"}) {
    store.values.clear();
    Read({"-S", typed, "790"});
    EXPECT_EQ(StoredText(kPathValue), "/") << typed;
  }
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(CommandLineTest, QuietModeSilencesOnlyMessagesAfterIt) {
  Read({"-S", "/first", "-q", "-S", "/second", "790"});
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Отсутствует директорий: /first"}));
}

TEST_F(CommandLineTest, WaitArgumentThatIsNoNumberStores180) {
  const struct {
    const char* argument;
    int32_t stored;
  } cases[] = {{"60", 60},
               {"0", 0},
               {"-5", -5},
               {"+7", 7},
               {"abc", 180},
               {"12s", 180},
               {" 5", 180},
               {"--5", 180},
               {"+-5", 180},
               {"+", 180},
               {"-", 180},
               {"0x10", 180},
               {"2147483647", 2147483647},
               {"2147483648", 180},
               {"-2147483648", INT32_MIN}};
  for (const auto& c : cases) {
    store.values.clear();
    Read({"-W", c.argument, "790"});
    EXPECT_EQ(ReadNumberLayout(store.values.at(kWaitValue).data), c.stored) << c.argument;
    EXPECT_EQ(store.values.at(kWaitValue).data.size(), 4u);
  }
}

TEST_F(CommandLineTest, PasswordsAreStoredScrambledAndReadBack) {
  Read({"-P", "secret", "-pp", "proxy pass", "790"});
  const StoredValue& pass = store.values.at(kPasswordValue);
  EXPECT_EQ(pass.kind, ValueKind::Binary);
  ASSERT_EQ(pass.data.size(), kLayoutSize);
  EXPECT_EQ(pass.data.find("secret"), std::string::npos);
  EXPECT_EQ(ReadScrambledLayout(pass.data), "secret");
  EXPECT_EQ(ReadScrambledLayout(store.values.at(kProxyPasswordValue).data), "proxy pass");
}

TEST_F(CommandLineTest, StoredTextsAreWindows1251AndACharacterItLacksIsRefused) {
  directories = {"/data/сценарии"};
  Read({"-U", "Иван", "-P", "пароль", "-S", "/data/сценарии", "-LF", "/log/журнал 😀.log", "-UP",
        "Grüße", "-PP", "ok", "790"});
  // The settings hold the Windows-1251 bytes, as earlier versions stored them.
  EXPECT_EQ(StoredText(kLoginValue), "\xC8\xE2\xE0\xED");
  EXPECT_EQ(ReadScrambledLayout(store.values.at(kPasswordValue).data), "\xEF\xE0\xF0\xEE\xEB\xFC");
  EXPECT_EQ(StoredText(kPathValue), "/data/\xF1\xF6\xE5\xED\xE0\xF0\xE8\xE8");
  // Nothing is stored with "?" in place of a letter: the value is refused and says why.
  EXPECT_EQ(store.values.count(kLogFileValue), 0u);
  EXPECT_EQ(store.values.count(kProxyUserValue), 0u);
  EXPECT_EQ(ReadScrambledLayout(store.values.at(kProxyPasswordValue).data), "ok");
  EXPECT_EQ(boxes.Texts(),
            (std::vector<std::string>{"Значение ключа -LF содержит символ «😀», которого нет в "
                                      "кодировке Windows-1251, и не сохранено.",
                                      "Значение ключа -UP содержит символ «ü», которого нет в "
                                      "кодировке Windows-1251, и не сохранено."}));
  // What was stored reads back as the text that was given.
  StoredSettingsReadout readout = ReadStoredSettings(store, true);
  EXPECT_EQ(readout.values.login, "Иван");
  EXPECT_EQ(readout.values.password, "пароль");
  EXPECT_EQ(readout.values.scenarioDirectory, "/data/сценарии");
}

TEST_F(CommandLineTest, OverLongTextsAndPasswordsAreRefusedWhole) {
  std::string fits(80, 'a');
  std::string tooLong(81, 'b');
  Read({"-U", fits, "-P", tooLong, "-LF", tooLong, "-pp", fits, "790"});
  EXPECT_EQ(StoredText(kLoginValue), fits);
  EXPECT_EQ(ReadScrambledLayout(store.values.at(kProxyPasswordValue).data), fits);
  EXPECT_EQ(store.values.count(kPasswordValue), 0u);
  EXPECT_EQ(store.values.count(kLogFileValue), 0u);
  EXPECT_EQ(boxes.Texts(),
            (std::vector<std::string>{"Значение ключа -P длиннее 80 символов и не сохранено.",
                                      "Значение ключа -LF длиннее 80 символов и не сохранено."}));
}

TEST_F(CommandLineTest, AStoreThatCannotBeWrittenIsReportedUnlessQuiet) {
  store.damage = "broken store";
  Read({"-U", "a", "-Q", "-U", "b", "790"});
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"broken store"}));
  EXPECT_EQ(settings.phone, "790");
}

TEST(WithPasswordsMaskedTest, MasksTheValuesOfThePasswordSwitchesOnly) {
  using Parameters = std::vector<std::string>;
  const std::vector<std::pair<Parameters, Parameters>> cases = {
      // Whatever their length: a short password is still a password.
      {{"q", "-P", "ab", "-pp", "proxy pass", "790", "text"},
       {"q", "-P", "ab... :)", "-pp", "pr... :)", "790", "text"}},
      {{"q", "/p", "secret", "-F", "127.0.0.1:9", "-PP", "pp", "790"},
       {"q", "/p", "se... :)", "-F", "127.0.0.1:9", "-PP", "pp... :)", "790"}},
      // The value of a password switch may look like a switch.
      {{"q", "-P", "-P", "790"}, {"q", "-P", "-P... :)", "790"}},
      // After the phone the message begins; a "-P" that is the mark is no switch.
      {{"q", "-J", "mts", "790", "-P", "secret"}, {"q", "-J", "mts", "790", "-P", "secret"}},
      {{"q", "-M", "-P", "secret", "x"}, {"q", "-M", "-P", "secret", "x"}},
      {{"q", "-P"}, {"q", "-P"}},
      {{""}, {""}},
  };
  for (const auto& [parameters, expected] : cases) {
    SCOPED_TRACE(parameters.size() > 1 ? parameters[1] : "");
    EXPECT_EQ(WithPasswordsMasked(parameters), expected);
  }
}

}  // namespace
}  // namespace quorvel
