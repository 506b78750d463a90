// The check's own logic without the engine: its command line and the mask over the stored
// credentials. The reading of form-items texts is the form plan's, tested with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "check/check_command_line.h"
#include "check/check_report.h"
#include "check/credential_mask.h"
#include "support/text_codec.h"

namespace quorvel::check {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

CheckCommandLine Read(std::vector<std::string> args) {
  args.insert(args.begin(), "quorvel-check");
  return ReadCheckCommandLine(args);
}

TEST(CheckCommandLine, OptionsScenarioPhoneAndMessage) {
  CheckCommandLine line =
      Read({"-t", "--page", "a.html", "op", "/B", "--page=b.html", "--json", "+7900", "-x", "hi"});
  ASSERT_EQ(line.action, CheckCommandLine::Action::kCheck) << line.error;
  EXPECT_EQ(line.options.scenario, "op");
  EXPECT_TRUE(line.options.noTransliteration);
  EXPECT_TRUE(line.options.splitLongMessages);
  EXPECT_EQ(line.options.format, OutputFormat::kJson);
  EXPECT_THAT(line.options.pages, ElementsAre("a.html", "b.html"));
  EXPECT_EQ(line.options.phone, "+7900");
  // After the phone everything is message, dashes included.
  EXPECT_THAT(line.options.message, ElementsAre("-x", "hi"));

  line = Read({"--", "-odd-name", "+7900", "=", "my", "file.txt"});
  EXPECT_EQ(line.options.scenario, "-odd-name");
  EXPECT_EQ(line.options.messageFile, "my file.txt");
  EXPECT_THAT(line.options.message, IsEmpty());

  line = Read({"/home/u/op.jss"});
  EXPECT_EQ(line.options.scenario, "/home/u/op.jss");
  EXPECT_FALSE(line.options.phone);
  EXPECT_FALSE(line.options.formPage);

  EXPECT_EQ(Read({"--form-page", "f.html", "op"}).options.formPage, "f.html");
  EXPECT_EQ(Read({"op", "--form-page=g.html", "+7900"}).options.formPage, "g.html");
}

TEST(CheckCommandLine, WrongOnesAndHelp) {
  EXPECT_EQ(Read({"--help", "op"}).action, CheckCommandLine::Action::kUsage);
  EXPECT_EQ(Read({"--version"}).action, CheckCommandLine::Action::kVersion);
  const std::vector<std::string> wrong[] = {{},
                                            {"-T"},
                                            {"op", "--page"},
                                            {"--page="},
                                            {"-Q", "op"},
                                            {"op", "+7", "="},
                                            {"op", "--form-page"},
                                            {"--form-page=", "op"}};
  for (const auto& args : wrong) {
    CheckCommandLine line = Read(args);
    EXPECT_EQ(line.action, CheckCommandLine::Action::kWrong) << ::testing::PrintToString(args);
    EXPECT_FALSE(line.error.empty());
  }
}

TEST(CredentialMask, HidesLoginAndPasswordAsTheyAreAndUriEncoded) {
  CredentialMask mask("ivan", "пароль 1");
  EXPECT_EQ(mask("login=ivan&pass=" + std::string("пароль 1")), "login=<login>&pass=<password>");
  EXPECT_EQ(mask("p=%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C%201"), "p=<password>");
  // One secret inside the other: the longer one is hidden whole.
  CredentialMask nested("ivan", "ivan1");
  EXPECT_EQ(nested("ivan1 ivan"), "<password> <login>");
  EXPECT_EQ(CredentialMask("", "")("nothing hidden"), "nothing hidden");
  // Every form the run log's mask finds, and the credentials of Authorization lines.
  EXPECT_EQ(mask("p=%d0%bf%d0%b0%d1%80%d0%be%d0%bb%d1%8c+1&q=%EF%E0%F0%EE%EB%FC%201"),
            "p=<password>&q=<password>");
  EXPECT_EQ(mask("X: 1\r\nAuthorization: Basic aXZhbjpw"),
            "X: 1\r\nAuthorization: Basic <credentials>");
  EXPECT_EQ(mask.HeaderValue("Proxy-Authorization", "Basic aXZhbjpw"), "Basic <credentials>");
  EXPECT_EQ(mask.HeaderValue("X-Login", "ivan"), "<login>");
}

// Both forms of the report: texts in UTF-8 with the credentials hidden, while the counts and
// bytes stay those of what is sent.
TEST(ReportForms, HideCredentialsButKeepTheSentBytes) {
  CheckReport report;
  report.login = "ivan";
  report.password = "pw";
  PieceReport piece;
  piece.piece = "ivan Ж";
  ScriptEvent load{ScriptEvent::Kind::kLoad, "op.jss", {}, {}, ScriptFailure{}};
  load.failure->description = "no ivan";
  ScriptEvent call{ScriptEvent::Kind::kCall, "ResultHTML", {"page ivan"}, {}, {}};
  call.failure = ScriptFailure{};
  call.failure->description = "bad pw";
  piece.events = {load, call};
  RequestRecord request;
  request.method = "POST";
  request.body = "u=ivan&t=Ж";
  request.bodyBytes = "u=ivan&t=\xC6";
  request.bodyCharset = "windows-1251";
  request.headerLines = {{"Authorization", "Basic aXZhbjpwdw=="}, {"X-User", "ivan"}};
  piece.request = request;
  // Judged, so that both forms show the verdict.
  piece.judged = true;
  piece.verdict = "OK";
  report.pieces.push_back(piece);

  const std::string text = ReportText(report);
  const nlohmann::json json = nlohmann::json::parse(ReportJson(report));
  ASSERT_EQ(json["pieces"].size(), 1u);
  const nlohmann::json& shown = json["pieces"][0];
  EXPECT_EQ(shown["piece"], "<login> Ж");
  EXPECT_THAT(text, HasSubstr(": \"<login> Ж\" (6 characters)"));
  // Loading the file shows its failure as it is; a call's failure is masked.
  EXPECT_THAT(text, HasSubstr("(the file is loaded: no ivan)"));
  EXPECT_EQ(shown["calls"][0]["failure"]["message"], "no <login>");
  EXPECT_THAT(text, HasSubstr(" failed: bad <password>"));
  EXPECT_EQ(shown["calls"][1]["arguments"].at(0), nlohmann::json({{"pageTextCharacters", 9}}));
  EXPECT_THAT(text, HasSubstr("ResultHTML(<page text, 9 characters>)"));
  ASSERT_TRUE(shown.contains("request"));
  EXPECT_EQ(shown["request"]["body"], "u=<login>&t=Ж");
  EXPECT_EQ(shown["request"]["headers"],
            nlohmann::json::parse(R"([{"name": "Authorization", "value": "Basic <credentials>"},
                                      {"name": "X-User", "value": "<login>"}])"));
  EXPECT_THAT(text, HasSubstr("Body (10 bytes in windows-1251)"));
  // Not plain ASCII: the text shows the bytes too.
  EXPECT_THAT(text, HasSubstr("    bytes: 75 3d 3c 6c 6f 67 69 6e 3e 26 74 3d c6\n"));
  EXPECT_EQ(shown["request"]["bodyHex"], "75 3d 3c 6c 6f 67 69 6e 3e 26 74 3d c6");
  EXPECT_THAT(text, HasSubstr("Verdict: \"OK\": sent"));
  EXPECT_TRUE(json.contains("message") && json["settings"]["login"] == true &&
              json["settings"]["password"] == true);
}

}  // namespace
}  // namespace quorvel::check
