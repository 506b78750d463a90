#include "browser/forms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/error.h"
#include "support/text_codec.h"
#include "tests/fakes/fake_browser_environment.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using quorvel::testing::FakeBrowser;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Builds the element list of a page in document order; fields belong to the form added last.
class PageBuilder {
 public:
  explicit PageBuilder(FakeBrowser& browser) : elements_(browser.top.elements) {
    Add("HTML");
    Add("BODY");
  }
  int Form(const std::string& name) {
    int index = Add("FORM", "", name);
    formIndex_ = forms_++;
    formName_ = name;
    return index;
  }
  void EndForm() {
    formIndex_ = -1;
    formName_.clear();
  }
  int Input(const std::string& type, const std::string& name, const std::string& value = {}) {
    return Add("INPUT", type, name, value);
  }
  int TextArea(const std::string& name) { return Add("TEXTAREA", "textarea", name); }
  int Select(const std::string& name, std::vector<OptionInfo> options) {
    int index = Add("SELECT", "select-one", name);
    elements_[static_cast<size_t>(index)].options = std::move(options);
    elements_[static_cast<size_t>(index)].selectedIndex = 0;
    return index;
  }
  int Add(const std::string& tag, const std::string& type = {}, const std::string& name = {},
          const std::string& value = {}) {
    ElementInfo e;
    e.tagName = tag;
    e.type = type;
    e.name = name;
    e.value = value;
    if (tag != "FORM") {
      e.formIndex = formIndex_;
      e.formName = formName_;
    }
    elements_.push_back(e);
    return static_cast<int>(elements_.size()) - 1;
  }

 private:
  std::vector<ElementInfo>& elements_;
  int formIndex_ = -1;  // the place of the open form among the page's forms
  int forms_ = 0;
  std::string formName_;
};

class FormsTest : public ::testing::Test, protected quorvel::testing::FakeBrowserEnvironment {
 protected:
  FormsTest()
      : page_(browser),
        forms_(env, FormOperationsHooks{[this] { ++waits_; },
                                        [this](const std::string& tag, const std::string& pattern) {
                                          linkClicks_.push_back(tag + " " + pattern);
                                          return LinkClick{true, linkSearchFailure_};
                                        }}) {}

  // The actions on elements, as "what index argument", leaving out ActivateForInput.
  std::vector<std::string> Actions() const {
    std::vector<std::string> result;
    for (const auto& a : browser.actions) {
      if (a.what == "ActivateForInput") continue;
      result.push_back(a.what + " " + std::to_string(a.element.index) +
                       (a.argument.empty() ? "" : " " + a.argument));
    }
    return result;
  }
  ElementInfo& At(int index) { return browser.top.elements[static_cast<size_t>(index)]; }
  // Fills in the form a form-items text describes; the errors recorded on the way are kept
  // in errorText_.
  bool Submit(const std::string& itemsText) {
    FormFillOutcome outcome = forms_.SubmitForm(PlanFormFill(itemsText));
    errorText_ = outcome.errorText;
    linkSearchFailureSeen_ = outcome.linkSearchFailure;
    return outcome.sent;
  }
  // Sets the fields of one rule; the errors recorded on the way are kept in errorText_.
  bool SetField(const std::string& formName, const std::string& tag, const std::string& type,
                const std::string& namePattern, const std::string& value) {
    FieldFillOutcome outcome = forms_.SetField(formName, FieldRule{tag, type, namePattern, value});
    errorText_ = outcome.errorText;
    return outcome.pageHasHtml;
  }
  // Sends the form through one element in a mode of the SUBMIT line.
  bool ClickField(const std::string& formName, const std::string& tag, const std::string& mode,
                  const std::string& namePattern, const std::string& type) {
    FormFillOutcome outcome = forms_.ClickField(formName, FieldRule{tag, type, namePattern, {}},
                                                SendMethodFor(tag, mode));
    errorText_ = outcome.errorText;
    return outcome.sent;
  }

  PageBuilder page_;
  FormOperations forms_;
  std::string errorText_;
  int waits_ = 0;
  std::vector<std::string> linkClicks_;
  std::string linkSearchFailure_;      // what the link operation answers of its search
  std::string linkSearchFailureSeen_;  // what the fill reported of it
};

// The example form of a web-SMS page: a phone, a message, a send button, with decoys that
// must not be touched.
class SmsFormTest : public FormsTest {
 protected:
  SmsFormTest() {
    page_.Form("other");
    otherPhone_ = page_.Input("text", "phone");
    page_.EndForm();
    form_ = page_.Form("sms");
    myPhone_ = page_.Input("text", "myphone");
    phone_ = page_.Input("text", "phone");
    message_ = page_.TextArea("message");
    send_ = page_.Input("submit", "send");
  }
  int otherPhone_, form_, myPhone_, phone_, message_, send_;
};

TEST_F(SmsFormTest, FillsTheFieldsAndClicksTheSubmitInput) {
  EXPECT_TRUE(
      Submit("FORM=sms,3\r\n1=INPUT,text,^phone$,+79001234567\r\n2=TEXTAREA,textarea,message,"
             "Hello\\nworld\r\n3=INPUT,submit,send,\r\nSUBMIT=3,click\r\n"));
  EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(phone_) + " +79001234567",
                                     "SetValue " + std::to_string(message_) + " Hello\r\nworld",
                                     "Click " + std::to_string(send_)));
  EXPECT_EQ(browser.actions.front().what, "ActivateForInput");
  EXPECT_EQ(waits_, 1);
  EXPECT_EQ(errorText_, "");
}

TEST_F(SmsFormTest, SubmitModeSubmitsTheFormAtItsFirstElementOfTheTag) {
  env.abortFlag = true;
  EXPECT_TRUE(
      Submit("FORM=sms,3\n1=INPUT,text,^phone$,123\n2=TEXTAREA,textarea,message,Hi\n"
             "3=INPUT,submit,send,\nSUBMIT=3,SUBMIT"));
  EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(phone_) + " 123",
                                     "SetValue " + std::to_string(message_) + " Hi",
                                     "SubmitForm " + std::to_string(form_)));
  EXPECT_EQ(waits_, 1);
  EXPECT_FALSE(env.abortFlag);
}

TEST_F(SmsFormTest, SubmitLineWithoutCommaUsesTheLastItemAsSendingElement) {
  // The whole value is the mode; the last line describes the element and is not set.
  EXPECT_TRUE(
      Submit("FORM=sms,2\n1=INPUT,text,^phone$,1\n2=TEXTAREA,textarea,message,x\n"
             "SUBMIT=submit"));
  EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(phone_) + " 1",
                                     "SubmitForm " + std::to_string(form_)));
}

TEST_F(SmsFormTest, SubmitItemBeyondTheCountSetsEveryLineAndSendsNothing) {
  EXPECT_FALSE(
      Submit("FORM=sms,2\n1=INPUT,text,^phone$,1\n2=TEXTAREA,textarea,message,x\n"
             "3=INPUT,submit,send,\nSUBMIT=5,click"));
  EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(phone_) + " 1",
                                     "SetValue " + std::to_string(message_) + " x"));
  EXPECT_EQ(waits_, 0);
}

TEST_F(SmsFormTest, DataThatNamesNoUsableFormLeavesThePageAlone) {
  const std::vector<std::string> cases = {
      "1=INPUT,text,^phone$,1\nSUBMIT=1,submit",                  // no FORM line
      "FORM=sms,1\n1=INPUT,text,^phone$,1",                       // no SUBMIT line
      "FORM=sms,1\n1=INPUT,text,^phone$,1\nSUBMIT=",              // empty SUBMIT
      "FORM=letters,1\n1=INPUT,text,^phone$,1\nSUBMIT=1,submit",  // no such form
      "FORM=sms\n1=INPUT,text,^phone$,1\nSUBMIT=1,submit",        // no comma: no form name
      "FORM=sms,0\n1=INPUT,text,^phone$,1\nSUBMIT=1,submit",
      "FORM=sms,three\n1=INPUT,text,^phone$,1\nSUBMIT=1,submit",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    browser.actions.clear();
    EXPECT_FALSE(Submit(text));
    EXPECT_THAT(Actions(), IsEmpty());
  }
}

TEST_F(SmsFormTest, FormNameIsComparedIgnoringLatinCaseOnly) {
  EXPECT_TRUE(Submit("FORM=SMS,1\n1=INPUT,submit,send,\nSUBMIT=1,click"));
  At(form_).name = At(phone_).formName = At(send_).formName = Cp1251("смс");
  EXPECT_FALSE(Submit(Cp1251("FORM=СМС,1\n1=INPUT,submit,send,\nSUBMIT=1,click")));
}

TEST_F(SmsFormTest, NegativeItemCountSetsNothingAndClicksNothing) {
  EXPECT_FALSE(Submit("FORM=sms,-2\n1=INPUT,text,^phone$,1\nSUBMIT=1,submit"));
  EXPECT_THAT(Actions(), IsEmpty());
}

TEST_F(SmsFormTest, HugeItemCountVisitsOnlyTheLinesThatExist) {
  EXPECT_TRUE(
      Submit("FORM=sms,2147483647\n1=INPUT,text,^phone$,1\n01=INPUT,text,myphone,2\n"
             "2=INPUT,submit,send,\nSUBMIT=2,click"));
  EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(phone_) + " 1",
                                     "Click " + std::to_string(send_)));
}

TEST_F(SmsFormTest, OnlyTheFirstMatchingTextInputIsSet) {
  EXPECT_TRUE(SetField("sms", "input", "TEXT", "phone", "5"));
  EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(myPhone_) + " 5"));
}

TEST_F(SmsFormTest, ItemValuesKeepTheirCommasAndLinesWithoutCommasSetNothing) {
  EXPECT_TRUE(
      Submit("FORM=sms,3\n1=TEXTAREA,textarea,message,  a, b,,c\\n \n"
             "2=INPUT\n3=INPUT,submit,send\nSUBMIT=3,click"));
  // "INPUT,submit,send" has no comma after the pattern: the pattern field is empty, which
  // matches every name, so the send input is still clicked.
  EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(message_) + " a, b,,c",
                                     "Click " + std::to_string(send_)));
}

TEST_F(SmsFormTest, AFailingLineIsRecordedAndTheFillGoesOn) {
  EXPECT_TRUE(
      Submit("FORM=sms,3\n1=INPUT,text,(unclosed,1\n2=TEXTAREA,textarea,message,x\n"
             "3=INPUT,submit,send,\nSUBMIT=3,click"));
  EXPECT_THAT(errorText_, StartsWith("QUORVEL(639) "));
  EXPECT_THAT(errorText_, HasSubstr("(unclosed"));
  EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(message_) + " x",
                                     "Click " + std::to_string(send_)));
}

TEST_F(SmsFormTest, AFailingValueIsRecordedAndTheNextMatchingInputIsTried) {
  browser.onAction = [&](const FakeBrowser::Action& a) {
    if (a.what == "SetValue" && a.element.index == myPhone_) throw Error("read-only");
  };
  EXPECT_TRUE(SetField("sms", "INPUT", "text", "phone", "7"));
  EXPECT_EQ(errorText_, "QUORVEL(704) read-only");
  EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(myPhone_) + " 7",
                                     "SetValue " + std::to_string(phone_) + " 7"));
}

TEST_F(SmsFormTest, ClickFieldRecordsElementErrorsAndReportsNothingSent) {
  EXPECT_FALSE(ClickField("sms", "INPUT", "click", "[", "submit"));
  EXPECT_THAT(errorText_, StartsWith("QUORVEL(798) "));
  EXPECT_EQ(waits_, 0);

  browser.onAction = [](const FakeBrowser::Action& a) {
    if (a.what == "SubmitForm") throw Error("gone");
  };
  EXPECT_FALSE(ClickField("sms", "INPUT", "submit", "", ""));
  EXPECT_EQ(errorText_, "QUORVEL(798) gone");
}

TEST_F(SmsFormTest, LinksAndImagesAreClickedByTheLinkOperation) {
  EXPECT_TRUE(Submit("FORM=sms,2\n1=INPUT,text,^phone$,1\n2=a,,send\\.php,\nSUBMIT=2,click"));
  EXPECT_THAT(linkClicks_, ElementsAre("a send\\.php"));
  EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(phone_) + " 1"));
  EXPECT_EQ(linkSearchFailureSeen_, "");

  // A frame the search could not read is handed on for the caller to show.
  linkSearchFailure_ = "Access is denied.";
  EXPECT_TRUE(Submit("FORM=sms,1\n1=a,,send\\.php,\nSUBMIT=1,click"));
  EXPECT_EQ(linkSearchFailureSeen_, "Access is denied.");
}

TEST_F(SmsFormTest, PageWithoutAnHtmlDocument) {
  // A page that is not HTML holds no form: nothing is set or clicked, and it is no error.
  browser.htmlDocument = false;
  EXPECT_FALSE(Submit("FORM=sms,1\n1=INPUT,submit,send,\nSUBMIT=1,click"));
  EXPECT_EQ(errorText_, "");
  EXPECT_THAT(Actions(), IsEmpty());
  EXPECT_FALSE(SetField("sms", "INPUT", "text", "phone", "1"));
  EXPECT_FALSE(ClickField("sms", "INPUT", "submit", "", ""));

  browser.hasDocument = false;
  EXPECT_FALSE(Submit("FORM=sms,1\n1=INPUT,submit,send,\nSUBMIT=1,click"));
  EXPECT_THAT(Actions(), IsEmpty());
}

TEST_F(SmsFormTest, TwoFormsOfTheNameAreAnError) {
  page_.Form("sms");
  EXPECT_THROW(Submit("FORM=sms,1\n1=INPUT,submit,send,\nSUBMIT=1,click"), Error);
  EXPECT_THAT(Actions(), IsEmpty());
}

TEST_F(SmsFormTest, ASendFailingAfterRecordedErrorsCarriesThem) {
  FormOperations forms(
      env, FormOperationsHooks{{}, [](const std::string&, const std::string&) -> LinkClick {
                                 throw Error("bad link");
                               }});
  try {
    forms.SubmitForm(PlanFormFill("FORM=sms,2\n1=INPUT,text,(unclosed,1\n2=A,,x,\nSUBMIT=2,click"));
    ADD_FAILURE() << "the failing send was not reported";
  } catch (const FormFillFailure& failure) {
    EXPECT_STREQ(failure.what(), "bad link");
    EXPECT_THAT(failure.RecordedErrorText(), StartsWith("QUORVEL(639) "));
  }
  // With nothing recorded before, the failure goes on as it is.
  try {
    forms.SubmitForm(PlanFormFill("FORM=sms,1\n1=A,,x,\nSUBMIT=1,click"));
    ADD_FAILURE() << "the failing send was not reported";
  } catch (const FormFillFailure&) {
    ADD_FAILURE() << "nothing was recorded before the failure";
  } catch (const Error& failure) {
    EXPECT_STREQ(failure.what(), "bad link");
  }
}

TEST_F(FormsTest, CheckBoxValues) {
  page_.Form("f");
  int box = page_.Input("checkbox", "agree");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"yes", true},        {"YES", true},         {"On", true},          {"1", true},
      {Cp1251("да"), true}, {Cp1251("Да"), false}, {Cp1251("ДА"), false}, {"no", false},
      {"", false},          {"true", false},       {"01", false},
  };
  for (const auto& [value, checked] : cases) {
    SCOPED_TRACE(value);
    At(box).checked = !checked;
    EXPECT_TRUE(SetField("f", "INPUT", "CheckBox", "agree", value));
    EXPECT_EQ(At(box).checked, checked);
  }
}

TEST_F(FormsTest, RadioGroupByValuePattern) {
  page_.Form("f");
  int one = page_.Input("radio", "tariff", "1");
  int two = page_.Input("radio", "tariff", "2");
  int twelve = page_.Input("radio", "tariff", "12");
  int other = page_.Input("radio", "other", "2");
  At(one).checked = true;
  EXPECT_TRUE(SetField("f", "INPUT", "RADIO", "^tariff$", "^2$"));
  EXPECT_FALSE(At(one).checked);
  EXPECT_TRUE(At(two).checked);
  EXPECT_FALSE(At(twelve).checked);
  // The value pattern replaced the matcher's pattern; the next name must still be matched
  // against the name pattern.
  EXPECT_FALSE(At(other).checked);
  EXPECT_THAT(Actions(), ElementsAre("SetChecked " + std::to_string(one) + " false",
                                     "SetChecked " + std::to_string(two) + " true",
                                     "SetChecked " + std::to_string(twelve) + " false"));
}

TEST_F(FormsTest, SelectByIndexValueTextOrPattern) {
  page_.Form("f");
  int list = page_.Select("operator", {{"Beeline", "b1"},
                                       {Cp1251("Мегафон"), "m"},
                                       {"MTS", "mts"},
                                       {"Tele2 (St. Petersburg)", "t2"}});
  struct Case {
    std::string value;
    int selected;
  };
  const std::vector<Case> cases = {
      {"1", 1},                // an index
      {" 2", 2},               // leading blanks before a number
      {"$3", 3},               // a hexadecimal index
      {"b1", 0},               // an option value
      {"Mts", 2},              // an option text, Latin case folded
      {Cp1251("Мегафон"), 1},  // an option text
      {"St\\. Pete", 3},       // a pattern on the text
      {"^M", 1},               // a pattern matches the first option it fits
      {"9", -1},               // an index out of range with nothing else matching
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    At(list).selectedIndex = 0;
    EXPECT_TRUE(SetField("f", "SELECT", "ignored", "operator", c.value));
    EXPECT_EQ(At(list).selectedIndex, c.selected);
  }
}

TEST_F(FormsTest, FileInputGetsTheNamedFile) {
  quorvel::testing::TempDir dir;
  quorvel::testing::WriteFileBytes(dir.File("photo.jpg"), "jpeg");
  page_.Form("f");
  int file = page_.Input("file", "attachment");
  int second = page_.Input("file", "attachment2");

  EXPECT_TRUE(SetField("f", "INPUT", "File", "^attachment$", dir.File("photo.jpg")));
  EXPECT_THAT(Actions(),
              ElementsAre("Focus " + std::to_string(file),
                          "SetInputFile " + std::to_string(file) + " " + dir.File("photo.jpg")));
  EXPECT_EQ(errorText_, "");

  // A relative name is found in the current folder and handed over with its full path.
  browser.actions.clear();
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  SetField("f", "INPUT", "file", "attachment", "photo.jpg");
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
  EXPECT_THAT(Actions(),
              ElementsAre("Focus " + std::to_string(file),
                          "SetInputFile " + std::to_string(file) + " " + dir.File("photo.jpg"),
                          "Focus " + std::to_string(second),
                          "SetInputFile " + std::to_string(second) + " " + dir.File("photo.jpg")));

  // A missing file is recorded; every matching input is still visited.
  browser.actions.clear();
  EXPECT_TRUE(SetField("f", "INPUT", "file", "attachment", dir.File("missing.jpg")));
  EXPECT_THAT(errorText_, StartsWith("QUORVEL(698) "));
  EXPECT_THAT(errorText_, HasSubstr("missing.jpg"));
  EXPECT_THAT(Actions(),
              ElementsAre("Focus " + std::to_string(file), "Focus " + std::to_string(second)));
}

TEST_F(FormsTest, FieldsOutsideTheFormAreNotTouched) {
  page_.Input("text", "phone");  // outside every form
  page_.Form("f");
  page_.EndForm();
  page_.Input("text", "phone");
  EXPECT_TRUE(SetField("f", "INPUT", "text", "phone", "1"));
  EXPECT_TRUE(SetField("", "INPUT", "text", "phone", "1"));
  EXPECT_THAT(Actions(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Keys

std::string Describe(const std::vector<KeyEvent>& keys) {
  std::string text;
  for (const KeyEvent& k : keys) {
    if (!text.empty()) text += " ";
    text += (k.action == KeyEvent::Action::Press ? "+" : "-") + std::to_string(k.virtualKey);
    if (!k.text.empty()) text += "'" + k.text + "'";
  }
  return text;
}

TEST(KeyEventsForByteTest, KeyTable) {
  struct Case {
    unsigned char byte;
    bool heldBefore;
    std::string keys;
    bool heldAfter;
  };
  const std::vector<Case> cases = {
      {'a', false, "+65'a' -65", false},
      {'A', false, "+16 +65'A' -65 -16", false},
      {'A', true, "+65'A' -65", true},  // a held modifier replaces Shift
      {'7', false, "+55'7' -55", false},
      {'@', false, "+16 +50'@' -50 -16", false},
      {'.', false, "+190'.' -190", false},
      {' ', false, "+32' ' -32", false},
      {8, false, "+8 -8", false},
      {13, false, "+13'\r' -13", false},
      {0xC0, false, "+16 +70'\xC0' -70 -16", false},    // А
      {0xE3, false, "+85'\xE3' -85", false},            // г
      {0xA8, false, "+16 +192'\xA8' -192 -16", false},  // Ё
      {0xB9, false, "+0'\xB9' -0", false},              // № has no key here
      {228, false, "+112 -112", false},                 // F1
      {239, false, "+123 -123", false},                 // F12
      {240, false, "+36 -36", false},                   // Home
      {249, false, "+46 -46", false},                   // Delete
      {250, false, "+16", true},
      {251, true, "-16", false},
      {252, false, "+17", true},
      {255, true, "-18", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    bool held = c.heldBefore;
    EXPECT_EQ(Describe(KeyEventsForByte(c.byte, held)), c.keys);
    EXPECT_EQ(held, c.heldAfter);
  }
}

TEST_F(FormsTest, TypeKeysSendsTheKeysToTheFocusedPage) {
  EXPECT_EQ(forms_.TypeKeys("\xFA"
                            "ab\xFB"
                            "c"),
            "");
  EXPECT_EQ(Describe(browser.keys), "+16 +65'a' -65 +66'b' -66 -16 +67'c' -67");
  ASSERT_FALSE(browser.actions.empty());
  EXPECT_EQ(browser.actions.front().what, "ActivateForInput");
  EXPECT_GE(pump.processCalls, 5);
}

TEST_F(FormsTest, TypeKeysRecordsAFailure) {
  class FailingKeys : public FakeBrowser {
   public:
    void SendKey(const KeyEvent&) override { throw Error("no page"); }
  } failing;
  current = &failing;
  FormOperations forms(env, {});
  EXPECT_EQ(forms.TypeKeys("x"), "QUORVEL(165) no page");

  BrowserEnvironment noBrowser{{}, pump, boxes, matcher, settings, stored, false, {}};
  FormOperations withoutWindow(noBrowser, {});
  EXPECT_FALSE(withoutWindow.BringMainWindowToFront());
  EXPECT_EQ(withoutWindow.TypeKeys("x"), "");
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
