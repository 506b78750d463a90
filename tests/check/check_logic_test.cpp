// The check's own logic without the engine: its command line, its reading of form-items texts
// and the mask over the stored credentials.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/check_command_line.h"
#include "check/check_report.h"
#include "browser/form_plan.h"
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
}

TEST(CheckCommandLine, WrongOnesAndHelp) {
  EXPECT_EQ(Read({"--help", "op"}).action, CheckCommandLine::Action::kUsage);
  EXPECT_EQ(Read({"--version"}).action, CheckCommandLine::Action::kVersion);
  const std::vector<std::string> wrong[] = {{},          {"-T"},       {"op", "--page"},
                                            {"--page="}, {"-Q", "op"}, {"op", "+7", "="}};
  for (const auto& args : wrong) {
    CheckCommandLine line = Read(args);
    EXPECT_EQ(line.action, CheckCommandLine::Action::kWrong) << ::testing::PrintToString(args);
    EXPECT_FALSE(line.error.empty());
  }
}

TEST(FormItemsCheck, AWellFormedTextIsReadAsTheFormFillReadsIt) {
  FormPlan a = PlanFormFill(
      "FORM=sms,3\r\n1=INPUT,text,^phone$,  7900 \r\n2=TEXTAREA,textarea,message,Hello\\nworld, "
      "and more\r\n3=INPUT,submit,send,\r\nSUBMIT=3,click");
  EXPECT_THAT(a.problems, IsEmpty());
  EXPECT_THAT(a.warnings, IsEmpty());
  EXPECT_TRUE(a.Sends());
  EXPECT_EQ(a.formName, "sms");
  EXPECT_EQ(a.itemCount, 3);
  ASSERT_EQ(a.items.size(), 3u);
  EXPECT_EQ(a.items[0].fieldValue, "7900");
  EXPECT_EQ(a.items[1].fieldValue, "Hello\r\nworld, and more");
  EXPECT_TRUE(a.items[2].sendsForm);
  EXPECT_FALSE(a.submitsItself);

  // A submit line without a comma: the last item sends the form, the whole value is the mode.
  a = PlanFormFill("FORM=sms,2\n1=INPUT,text,phone,1\n2=INPUT,text,x,\nSUBMIT=Submit");
  EXPECT_THAT(a.problems, IsEmpty());
  EXPECT_EQ(a.submitItem, 2);
  EXPECT_TRUE(a.submitsItself);
  EXPECT_TRUE(a.Sends());
}

TEST(FormItemsCheck, EveryReasonTheFillGoesWrongIsNamed) {
  struct Case {
    std::string text, problem;
    bool sends;
  } cases[] = {
      {"1=INPUT,text,phone,1\r\nSUBMIT=1,click", "There is no FORM line", false},
      {"FORM=sms\r\n1=INPUT,text,phone,1\r\nSUBMIT=1,click", "gives no item count above 0", false},
      {"FORM=sms,1\r\n1=INPUT,submit,send,", "There is no SUBMIT line", false},
      {"FORM=sms,2\r\n1=INPUT,text,phone,1\r\nSUBMIT=2,click", "no line for item(s) 2", false},
      {"FORM=sms,1\r\n1=INPUT,submit,send,\r\n2=INPUT,text,x,y\r\nSUBMIT=1,click",
       "item line(s) 2 are never read", true},
      {"FORM=sms,2\r\n1=INPUT,text,[a-,1\r\n2=INPUT,submit,send,\r\nSUBMIT=2,click",
       "the name pattern \"[a-\" is not a valid regular expression", true},
      {"FORM=sms,1\r\n1=INPUT,submit,send,\r\nSUBMIT=5,click",
       "names item 5, but the items are 1 to 1", false},
      {"FORM=sms,1\r\n1=INPUT,text,phone,\r\nSUBMIT=1,click", "is never clicked", false},
      {"FORM=sms,2\r\n1=INPUT phone 1\r\n2=INPUT,submit,send,\r\nSUBMIT=2,click",
       "Item 1 is not \"tag,type,name pattern,value\"", true},
  };
  for (const Case& c : cases) {
    FormPlan a = PlanFormFill(c.text);
    EXPECT_THAT(a.problems, ::testing::Contains(HasSubstr(c.problem))) << c.text;
    EXPECT_EQ(a.Sends(), c.sends) << c.text;
  }
  FormPlan a = PlanFormFill(
      "FORM=sms,2\r\nFORM=other,1\r\n01=INPUT,text,x,y\r\njunk\r\n1=DIV,x,y,z\r\n"
      "2=INPUT,submit,send,\r\nSUBMIT=2,click");
  EXPECT_THAT(a.problems, ::testing::Contains(HasSubstr("no line for item(s) 1")).Times(0));
  EXPECT_THAT(a.warnings,
              ElementsAre(HasSubstr("more than one \"FORM\" line"),
                          HasSubstr("\"01=INPUT,text,x,y\" names no item"),
                          HasSubstr("\"junk\" has no \"=\""), HasSubstr("names the tag \"DIV\"")));
}

TEST(CredentialMask, HidesLoginAndPasswordAsTheyAreAndUriEncoded) {
  CredentialMask mask("ivan", Cp1251("пароль 1"));
  EXPECT_EQ(mask("login=ivan&pass=" + Cp1251("пароль 1")), "login=<login>&pass=<password>");
  EXPECT_EQ(mask("p=%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C%201"), "p=<password>");
  // One secret inside the other: the longer one is hidden whole.
  CredentialMask nested("ivan", "ivan1");
  EXPECT_EQ(nested("ivan1 ivan"), "<password> <login>");
  EXPECT_EQ(CredentialMask("", "")("nothing hidden"), "nothing hidden");
}

}  // namespace
}  // namespace quorvel::check
