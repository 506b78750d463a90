// The form plan: how a scenario's form-items text is read into the form, the fields with their
// rules, the sending element and its method, and every reason the fill would go wrong.
#include "browser/form_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/text_codec.h"

namespace quorvel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const char* MethodName(SendMethod method) {
  switch (method) {
    case SendMethod::kSubmitForm:
      return "submit";
    case SendMethod::kClickInput:
      return "click";
    case SendMethod::kClickLink:
      return "link";
  }
  return "";
}

// The fields a fill sets, one "number tag/type/pattern=value" each.
std::vector<std::string> FieldsOf(const FormPlan& plan) {
  std::vector<std::string> fields;
  for (const FieldFill& item : plan.items) {
    if (item.sendsForm) continue;
    const FieldRule& r = item.rule;
    fields.push_back(std::to_string(item.number) + " " + r.tag + "/" + r.type + "/" +
                     r.namePattern + "=" + r.value);
  }
  return fields;
}

// The sending element and how it sends, or "none".
std::string SendingOf(const FormPlan& plan) {
  const FieldFill* element = plan.SendingElement();
  if (element == nullptr) return "none";
  return std::to_string(element->number) + " " + element->rule.tag + "/" + element->rule.type +
         "/" + element->rule.namePattern + " " + MethodName(plan.sendMethod);
}

TEST(FormPlanTest, FormFieldsAndSendingElement) {
  struct Case {
    std::string text;
    std::string form;
    std::vector<std::string> fields;
    std::string sending;
    bool fills, sends;
  };
  const std::vector<Case> cases = {
      {"FORM=sms,3\r\n1=INPUT,text,^phone$,  7900 \r\n2=TEXTAREA,textarea,message,Hello\\nworld, "
       "and more\r\n3=INPUT,submit,send,\r\nSUBMIT=3,click",
       "sms",
       {"1 INPUT/text/^phone$=7900", "2 TEXTAREA/textarea/message=Hello\r\nworld, and more"},
       "3 INPUT/submit/send click",
       true,
       true},
      // Without a comma the whole SUBMIT value is the mode and the last item sends the form.
      {"FORM=sms,2\n1=INPUT,text,phone,1\n2=TEXTAREA,textarea,x,\nSUBMIT=Submit",
       "sms",
       {"1 INPUT/text/phone=1"},
       "2 TEXTAREA/textarea/x submit",
       true,
       true},
      // A link or image is clicked by the link operation, whatever the mode.
      {"FORM=sms,2\n1=INPUT,text,phone,1\n2=a,,send\\.php,\nSUBMIT=2,submit",
       "sms",
       {"1 INPUT/text/phone=1"},
       "2 a//send\\.php link",
       true,
       true},
      {"FORM=sms,1\n1=IMG,,go,\nSUBMIT=1,click", "sms", {}, "1 IMG//go link", true, true},
      // Keys are compared without regard to Latin case; the first line of a key is read; only
      // plain decimal item numbers up to the count, in number order.
      {"form=Sms,3\n3=INPUT,submit,send,\n01=INPUT,text,x,0\n2=INPUT,text,b,2\n1=INPUT,text,a,1\n"
       "2=INPUT,text,b,again\n4=INPUT,text,c,4\nsubmit=3,click\nSUBMIT=1,click",
       "Sms",
       {"1 INPUT/text/a=1", "2 INPUT/text/b=2"},
       "3 INPUT/submit/send click",
       true,
       true},
      // A huge count visits only the lines that are there.
      {"FORM=sms,2147483647\n1=INPUT,text,^phone$,1\n2=INPUT,submit,send,\nSUBMIT=2,click",
       "sms",
       {"1 INPUT/text/^phone$=1"},
       "2 INPUT/submit/send click",
       true,
       true},
      // The item line keeps its commas in the value; fewer than three commas leave the fields
      // before the value empty.
      {"FORM=f,2\n1=TEXTAREA,textarea,message,  a, b,,c\\n \n2=INPUT\nSUBMIT=3,click",
       "f",
       {"1 TEXTAREA/textarea/message=a, b,,c", "2 //=INPUT"},
       "none",
       true,
       false},
      // An INPUT that is not of a clickable type sends nothing by a click.
      {"FORM=sms,1\n1=INPUT,text,phone,\nSUBMIT=1,click",
       "sms",
       {},
       "1 INPUT/text/phone click",
       true,
       false},
      // A missing or zero count, or a missing SUBMIT line, fills nothing.
      {"FORM=sms\n1=INPUT,text,phone,1\nSUBMIT=1,click", "", {}, "none", false, false},
      {"FORM=sms,0\n1=INPUT,text,phone,1\nSUBMIT=1,click", "sms", {}, "none", false, false},
      {"FORM=sms,three\n1=INPUT,text,phone,1\nSUBMIT=1,click", "sms", {}, "none", false, false},
      {"FORM=sms,1\n1=INPUT,submit,send,", "sms", {}, "1 INPUT/submit/send click", false, false},
      {"1=INPUT,text,phone,1\nSUBMIT=1,click", "", {}, "none", false, false},
      // A negative count sets nothing and sends nothing, though the fill looks at the page.
      {"FORM=sms,-2\n1=INPUT,text,phone,1\nSUBMIT=1,submit", "sms", {}, "none", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FormPlan plan = PlanFormFill(c.text);
    EXPECT_EQ(plan.formName, c.form);
    EXPECT_EQ(FieldsOf(plan), c.fields);
    EXPECT_EQ(SendingOf(plan), c.sending);
    EXPECT_EQ(plan.Fills(), c.fills);
    EXPECT_EQ(plan.Sends(), c.sends);
  }
}

TEST(FormPlanTest, TheFormLineAndTheSubmitLineAreRecorded) {
  FormPlan plan = PlanFormFill("FORM=sms,3,x\r\n1=INPUT,text,phone,1\r\nSUBMIT=7,Submit,x");
  EXPECT_EQ(plan.formLine, "sms,3,x");
  EXPECT_EQ(plan.itemCount, 0);  // "3,x" is no number
  EXPECT_EQ(plan.submitLine, "7,Submit,x");
  EXPECT_EQ(plan.submitItem, 7);
  EXPECT_EQ(plan.mode, "Submit,x");
  EXPECT_FALSE(plan.submitsItself);

  plan = PlanFormFill("FORM=sms,2\n1=INPUT,text,phone,1\n2=INPUT,text,x,\nSUBMIT=Submit");
  EXPECT_THAT(plan.problems, IsEmpty());
  EXPECT_EQ(plan.submitItem, 2);
  EXPECT_TRUE(plan.submitsItself);
  EXPECT_EQ(plan.sendMethod, SendMethod::kSubmitForm);
}

TEST(FormPlanTest, EveryReasonTheFillGoesWrongIsNamed) {
  struct Case {
    std::string text, problem;
    bool sends;
  } cases[] = {
      {"1=INPUT,text,phone,1\r\nSUBMIT=1,click", "There is no FORM line", false},
      {"FORM=sms\r\n1=INPUT,text,phone,1\r\nSUBMIT=1,click", "gives no item count above 0", false},
      {"FORM=sms,-1\r\n1=INPUT,text,phone,1\r\nSUBMIT=1,click", "a negative item count", false},
      {"FORM=sms,1\r\n1=INPUT,submit,send,", "There is no SUBMIT line", false},
      {"FORM=sms,2\r\n1=INPUT,text,phone,1\r\nSUBMIT=2,click", "no line for item(s) 2", false},
      {"FORM=sms,1001\r\n1=INPUT,submit,send,\r\nSUBMIT=1,click",
       "counts 1001 items, but 1 item lines are there", true},
      {"FORM=sms,1\r\n1=INPUT,submit,send,\r\n2=INPUT,text,x,y\r\nSUBMIT=1,click",
       "item line(s) 2 are never read", true},
      {"FORM=sms,2\r\n1=INPUT,text,[a-,1\r\n2=INPUT,submit,send,\r\nSUBMIT=2,click",
       "the name pattern \"[a-\" is not a valid regular expression", true},
      {"FORM=sms,1\r\n1=INPUT,submit,send,\r\nSUBMIT=5,click",
       "names item 5, but the items are 1 to 1", false},
      {"FORM=sms,1\r\n1=INPUT,text,phone,\r\nSUBMIT=1,click", "is never clicked", false},
      {"FORM=sms,2\r\n1=INPUT phone 1\r\n2=INPUT,submit,send,\r\nSUBMIT=2,click",
       "Item 1 is not \"tag,type,name pattern,value\"", true},
      {"FORM=sms,1\r\n1=INPUT send\r\nSUBMIT=1,click", "names no element to send the form with",
       false},
      {"FORM=,1\r\n1=INPUT,submit,send,\r\nSUBMIT=1,click", "names no form", true},
  };
  for (const Case& c : cases) {
    FormPlan plan = PlanFormFill(c.text);
    EXPECT_THAT(plan.problems, Contains(HasSubstr(c.problem))) << c.text;
    EXPECT_EQ(plan.Sends(), c.sends) << c.text;
  }
  // The missing lines and counts make the fill refuse, whatever the page: the first one is why.
  EXPECT_THAT(PlanFormFill("FORM=sms,-1\r\n1=INPUT,text,phone,1").refusal,
              HasSubstr("a negative item count"));
  EXPECT_THAT(PlanFormFill("1=INPUT,text,phone,1").refusal, HasSubstr("There is no FORM line"));
  EXPECT_EQ(PlanFormFill("FORM=sms,1\r\n1=INPUT,text,phone,1\r\nSUBMIT=5,click").refusal, "");
  // A text the fill reads well has no problem: a button sent by submit mode may be any INPUT.
  EXPECT_THAT(PlanFormFill("FORM=f,1\n1=INPUT,text,x,\nSUBMIT=1,submit").problems, IsEmpty());
}

TEST(FormPlanTest, LinesThatAreNeverReadAndDoubtfulTagsAreWarnedAbout) {
  FormPlan plan = PlanFormFill(
      "FORM=sms,2\r\nFORM=other,1\r\n01=INPUT,text,x,y\r\njunk\r\n  \r\n1=DIV,x,y,z\r\n"
      "2=INPUT,submit,send,\r\nSUBMIT=2,click");
  EXPECT_THAT(plan.problems, IsEmpty());
  EXPECT_THAT(plan.warnings,
              ElementsAre(HasSubstr("more than one \"FORM\" line"),
                          HasSubstr("\"01=INPUT,text,x,y\" names no item"),
                          HasSubstr("\"junk\" has no \"=\""), HasSubstr("names the tag \"DIV\"")));
  plan = PlanFormFill("FORM=sms,1\r\n1=SPAN,x,y,\r\nSUBMIT=1,click");
  EXPECT_THAT(plan.warnings, ElementsAre(HasSubstr("the tag \"SPAN\" to send the form with")));
  EXPECT_TRUE(plan.Sends());
  // A button element of any type sends the form by a click.
  plan = PlanFormFill("FORM=sms,1\r\n1=BUTTON,button,^go$,\r\nSUBMIT=1,click");
  EXPECT_THAT(plan.warnings, IsEmpty());
  EXPECT_THAT(plan.problems, IsEmpty());
  EXPECT_TRUE(plan.Sends());
}

TEST(FormPlanTest, CheckedValuesAndClickableTypes) {
  const std::vector<std::pair<std::string, bool>> values = {
      {"yes", true}, {"YES", true}, {"On", true}, {"1", true},     {"да", true},  {"Да", false},
      {"ДА", false}, {"no", false}, {"", false},  {"true", false}, {"01", false},
  };
  for (const auto& [value, checked] : values) EXPECT_EQ(IsCheckedValue(value), checked) << value;
  for (const char* type : {"submit", "BUTTON", "Image"}) EXPECT_TRUE(IsClickableInputType(type));
  for (const char* type : {"text", "reset", "checkbox", ""}) {
    EXPECT_FALSE(IsClickableInputType(type)) << type;
  }
}

// ---------------------------------------------------------------------------------------------
// Texts and the form-items list

TEST(FormItemsTest, LinesAndLookup) {
  FormItems items;
  items.Load("Form=a,1\r\nform=b\rSUBMIT=x=y\n\nnokey\n" + std::string("ключ=1\n1= spaced "));
  EXPECT_THAT(items.Lines(),
              ElementsAre("Form=a,1", "form=b", "SUBMIT=x=y", "", "nokey", "ключ=1", "1= spaced "));
  EXPECT_EQ(items.Value("FORM"), "a,1");  // the first line of that key
  EXPECT_EQ(items.Value("submit"), "x=y");
  EXPECT_EQ(items.Value("1"), " spaced ");      // nothing is trimmed
  EXPECT_EQ(items.Find("КЛЮЧ"), std::nullopt);  // Cyrillic case is not folded
  EXPECT_EQ(items.Value("ключ"), "1");
  EXPECT_EQ(items.Find("nokey"), std::nullopt);
  EXPECT_EQ(items.Find("missing"), std::nullopt);
}

TEST(FormTextsTest, SplitItemLine) {
  struct Case {
    std::string text, tag, type, pattern, value;
  };
  const std::vector<Case> cases = {
      {"INPUT,text,^phone$,123", "INPUT", "text", "^phone$", "123"},
      {"INPUT,text,msg,a,b,c", "INPUT", "text", "msg", "a,b,c"},
      {"INPUT,text,msg,", "INPUT", "text", "msg", ""},
      {"INPUT,text,msg", "INPUT", "text", "", "msg"},
      {"INPUT", "", "", "", "INPUT"},
      {",,,", "", "", "", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FormItemLine line = SplitItemLine(c.text);
    EXPECT_EQ(line.tag, c.tag);
    EXPECT_EQ(line.type, c.type);
    EXPECT_EQ(line.namePattern, c.pattern);
    EXPECT_EQ(line.value, c.value);
  }
}

TEST(FormTextsTest, PrepareFieldValue) {
  EXPECT_EQ(PrepareFieldValue("Hello\\nworld"), "Hello\r\nworld");
  EXPECT_EQ(PrepareFieldValue("  \t x \\n"), "x");
  EXPECT_EQ(PrepareFieldValue("a\\\\nb"), "a\\\r\nb");
  EXPECT_EQ(PrepareFieldValue("\\N"), "\\N");
  EXPECT_EQ(PrepareFieldValue(" текст "), "текст");
}

}  // namespace
}  // namespace quorvel
