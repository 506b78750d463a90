// The scenario text a recording gives: which fields become items and with which values, how
// the form is named and sent, which form is the send, and that a password never appears.
#include <gtest/gtest.h>

#include "record/record_command_line.h"
#include "record/scenario_writer.h"
#include "record/verdict_offers.h"

namespace quorvel::record {
namespace {

// A field the person filled in: the sixth member is true here and false in PageFilled, and only
// such fields become items. The last member is maxLength, which is set to 70 for the textarea
// below.
RecordedField Typed(const std::string& tag, const std::string& type, const std::string& name,
                    const std::string& value) {
  return {tag, type, name, value, false, true, -1};
}

// A field whose value came with the page; the cases check that such values, such as token and
// sender, are left out.
RecordedField PageFilled(const std::string& type, const std::string& name,
                         const std::string& value) {
  return {"INPUT", type, name, value, false, false, -1};
}

// Phone, message, login and password as the person gave them. The message has a bare line feed
// while the recorded textarea holds CR LF, and the two still match as the message.
const SendValues kValues{"+79001234567", "Hello\nworld", "alice", "s3cret"};
// The scenario's name, its success text, and the date that appears as "recorded on".
const ScenarioSettings kSettings{"site", "Сообщение отправлено", "2026-12-13"};

// The base form for the cases: token and sender came with the page, phone and text were typed, and
// the go button sent the form.
RecordedForm SmsForm() {
  RecordedForm form;
  form.pageUrl = "http://sms.example/send";
  form.formName = "sms";
  form.position = 1;
  RecordedField text = Typed("TEXTAREA", "textarea", "text", "Hello\r\nworld");
  text.maxLength = 70;
  form.fields = {PageFilled("hidden", "token", "abc"),
                 Typed("INPUT", "text", "phone", "79001234567"), text,
                 PageFilled("text", "sender", "site-filled")};
  form.sentBy = SentBy::kClick;
  form.sender = {"INPUT", "submit", "go", "Send", false, false, -1};
  return form;
}

TEST(ScenarioWriterTest, ItemLinesForWhatThePersonDid) {
  struct Case {
    const char* what;
    RecordedForm form;
    std::vector<std::string> expected;  // pieces the FormItems text holds
    std::vector<std::string> absent;
  };
  RecordedForm named = SmsForm();
  RecordedForm idOnly = SmsForm();
  // With no name, the id names the form.
  idOnly.formName = "";
  idOnly.formId = "f1";
  idOnly.sender = {"BUTTON", "submit", "send", "1", false, false, -1};
  RecordedForm unnamed = SmsForm();
  // With no name and no id, place 2 names it.
  unnamed.formName = "";
  unnamed.position = 2;
  RecordedForm entered = SmsForm();
  // Sent by Enter rather than by a click.
  entered.sentBy = SentBy::kSubmit;
  RecordedForm choices = SmsForm();
  RecordedField on = Typed("INPUT", "radio", "kind", "2");
  on.checked = true;
  RecordedField box = Typed("INPUT", "checkbox", "flash", "on");
  box.checked = true;
  choices.fields.push_back(Typed("SELECT", "select-one", "net", "3"));
  choices.fields.push_back(Typed("INPUT", "radio", "kind", "1"));
  choices.fields.push_back(on);
  choices.fields.push_back(box);
  // A comma in the form's name, and a field name full of regex characters.
  RecordedForm odd = SmsForm();
  odd.formName = "a,b";
  odd.formId = "";
  odd.fields.push_back(Typed("INPUT", "text", "f[a].b,c", "x\"y"));
  RecordedForm prefixed = SmsForm();
  // The phone typed with its plus.
  prefixed.fields[1].value = "+79001234567";

  // Each case writes one form and looks for pieces of its text. The absent pieces catch values
  // that must not appear, such as the page-filled token or the unchecked radio's value.
  std::vector<Case> cases = {
      {"named form, button clicked",
       named,
       {"\"FORM=sms,3\\r\\n\"", "\"INPUT,text,^phone$,\" + OneLine(phone)",
        "\"TEXTAREA,textarea,^text$,\" + OneLine(message)", "\"INPUT,submit,^go$,\"",
        "SUBMIT=3,click", "return 70;"},
       {"token", "sender", "abc"}},
      {"form with an id only, a named button",
       idOnly,
       {"FORM=f1,3", "\"BUTTON,submit,^send$,\""},
       {}},
      {"unnamed form by place", unnamed, {"FORM=#2,3"}, {}},
      {"sent with Enter",
       entered,
       {"FORM=sms,3", "\"3=\" + \"INPUT,text,^phone$,\"", "SUBMIT=3,submit"},
       {"^go$"}},
      {"select, radio and checkbox",
       choices,
       {"\"SELECT,select-one,^net$,\" + \"3\"", "\"INPUT,radio,^kind$,\" + \"^2$\"",
        "\"INPUT,checkbox,^flash$,\" + \"on\"", "FORM=sms,6"},
       {"^1$"}},
      {"names escaped, form by place when its name has a comma",
       odd,
       {"FORM=#1,", "^f\\\\[a\\\\]\\\\.b\\\\x2Cc$,\" + \"x\\\"y\""},
       {}},
      {"phone typed with its plus", prefixed, {"\"+\" + OneLine(phone)"}, {}},
  };
  for (const Case& c : cases) {
    ScenarioSet set = WriteScenarios({c.form}, kValues, kSettings);
    // set.reason explains an empty result, so it is printed when no file was written.
    ASSERT_EQ(set.files.size(), 1u) << c.what << ": " << set.reason;
    const std::string& text = set.files[0].text;
    for (const std::string& piece : c.expected)
      EXPECT_NE(text.find(piece), std::string::npos) << c.what << ": no " << piece << "\n" << text;
    for (const std::string& piece : c.absent)
      EXPECT_EQ(text.find(piece), std::string::npos) << c.what << ": has " << piece << "\n" << text;
  }
}

TEST(ScenarioWriterTest, LoginBecomesAScenarioOfItsOwnAndThePasswordIsNeverWritten) {
  RecordedForm login;
  login.pageUrl = "http://sms.example/login";
  login.formName = "auth";
  login.position = 1;
  // pin is not a password field, but its value equals the password, so it is still written as the
  // password.
  login.fields = {Typed("INPUT", "text", "user", "alice"),
                  Typed("INPUT", "password", "pw", "s3cret"),
                  Typed("INPUT", "text", "pin", "s3cret")};
  login.sentBy = SentBy::kSubmit;
  RecordedForm after = SmsForm();
  after.formName = "later";
  // A third form is sent after the SMS form. It is not written, because the SMS form is already
  // the send.
  ScenarioSet set = WriteScenarios({login, SmsForm(), after}, kValues, kSettings);
  ASSERT_EQ(set.files.size(), 2u);
  // The login form comes first, as site_1, with a page copy name of its own.
  EXPECT_EQ(set.files[0].fileName, "site_1.jss");
  EXPECT_EQ(set.files[0].pageFileName, "site_1.form.html");
  EXPECT_EQ(set.files[1].fileName, "site.jss");
  EXPECT_NE(set.files[0].text.find("\"INPUT,text,^user$,\" + OneLine(login)"), std::string::npos);
  EXPECT_NE(set.files[0].text.find("\"INPUT,password,^pw$,\" + OneLine(password)"),
            std::string::npos);
  EXPECT_NE(set.files[0].text.find("\"INPUT,text,^pin$,\" + OneLine(password)"), std::string::npos);
  EXPECT_NE(set.files[1].text.find("Сообщение отправлено"), std::string::npos);
  EXPECT_EQ(set.files[1].text.find("later"), std::string::npos);
  // Neither file holds the password, whichever field carried it.
  for (const ScenarioFile& file : set.files) {
    EXPECT_EQ(file.text.find("s3cret"), std::string::npos) << file.text;
    EXPECT_NE(file.text.find("recorded on 2026-12-13"), std::string::npos);
  }
}

TEST(ScenarioWriterTest, NoScenarioWithoutAFormThatCarriedThePhoneOrMessage) {
  RecordedForm search = SmsForm();
  search.fields = {Typed("INPUT", "text", "q", "weather")};
  // No forms at all still give a reason.
  EXPECT_FALSE(WriteScenarios({}, kValues, kSettings).reason.empty());
  ScenarioSet set = WriteScenarios({search}, kValues, kSettings);
  EXPECT_TRUE(set.files.empty());
  EXPECT_FALSE(set.reason.empty());
}

TEST(ScenarioWriterTest, NotesBecomeCommentsWhereTheItemWouldGo) {
  RecordedForm form = SmsForm();
  form.notes = {"the file input \"pic\" (a file cannot be recorded)"};
  ScenarioSet set = WriteScenarios({form}, kValues, kSettings);
  ASSERT_EQ(set.files.size(), 1u);
  // The comment sits indented where the item would have gone.
  EXPECT_NE(set.files[0].text.find("  // Not recorded: the file input \"pic\""), std::string::npos);
  ASSERT_EQ(set.notes.size(), 1u);
  // Each note for the terminal starts with the name of the file it belongs to.
  EXPECT_EQ(set.notes[0].rfind("site.jss: ", 0), 0u);
}

TEST(VerdictOffersTest, LinesTheAnswerAddsInPageOrder) {
  // Lines already on the page before are dropped, surrounding spaces are trimmed, blank lines are
  // dropped, and a repeated line is offered once.
  EXPECT_EQ(VerdictOffers("Send SMS\nPhone\n", "Send SMS\n  Сообщение отправлено \n\nId 5\nId 5\n"),
            (std::vector<std::string>{"Сообщение отправлено", "Id 5"}));
  // With no new line there is nothing to offer; a missing final newline does not make "Same" new.
  EXPECT_TRUE(VerdictOffers("Same\n", "Same").empty());
}

TEST(RecordCommandLineTest, OptionsAndErrors) {
  auto read = [](std::vector<std::string> args) {
    args.insert(args.begin(), "quorvel-record");
    return ReadRecordCommandLine(args);
  };
  RecordCommandLine full =
      read({"-o", "my.jss", "--phone=+7900", "--message", "Hi", "--login", "u", "--password", "p",
            "--success", "Sent", "--force", "sms.example.com/form"});
  ASSERT_EQ(full.action, RecordCommandLine::Action::kRecord) << full.error;
  EXPECT_EQ(full.options.url, "http://sms.example.com/form");
  EXPECT_EQ(full.options.output, "my.jss");
  EXPECT_EQ(full.options.phone, "+7900");
  EXPECT_EQ(full.options.successText, "Sent");
  EXPECT_EQ(full.options.overwrite, OverwriteMode::kForce);

  RecordCommandLine plain = read({"https://sms.example.com:8080/x"});
  // With no -o, the file name comes from the host: dots become underscores and the port is
  // dropped.
  EXPECT_EQ(plain.options.output, "sms_example_com.jss");
  EXPECT_EQ(plain.options.phone, kSamplePhone);
  EXPECT_EQ(plain.options.overwrite, OverwriteMode::kRefuse);

  // These are wrong: no address, -o without a value, an unknown option, two addresses, an output
  // not ending in .jss, and an empty --success.
  for (const auto& wrong : std::vector<std::vector<std::string>>{
           {}, {"-o"}, {"--bogus", "x"}, {"a", "b"}, {"-o", "x.txt", "u"}, {"--success=", "u"}}) {
    EXPECT_EQ(read(wrong).action, RecordCommandLine::Action::kWrong);
  }
  EXPECT_EQ(read({"--help"}).action, RecordCommandLine::Action::kUsage);
  EXPECT_EQ(read({"--version"}).action, RecordCommandLine::Action::kVersion);
}

}  // namespace
}  // namespace quorvel::record
