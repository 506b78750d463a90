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
  int Form(const std::string& name, const std::string& id = {}) {
    int index = Add("FORM", "", name);
    elements_[static_cast<size_t>(index)].id = id;
    formIndex_ = forms_++;
    formName_ = name;
    formId_ = id;
    return index;
  }
  void EndForm() {
    formIndex_ = -1;
    formName_.clear();
    formId_.clear();
  }
  int Input(const std::string& type, const std::string& name, const std::string& value = {}) {
    return Add("INPUT", type, name, value);
  }
  int TextArea(const std::string& name) { return Add("TEXTAREA", "textarea", name); }
  // A button element; the browser gives one without a type attribute the type "submit".
  int Button(const std::string& type, const std::string& name, const std::string& value = {}) {
    return Add("BUTTON", type, name, value);
  }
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
      e.formId = formId_;
    }
    elements_.push_back(e);
    return static_cast<int>(elements_.size()) - 1;
  }

 private:
  std::vector<ElementInfo>& elements_;
  int formIndex_ = -1;  // the place of the open form among the page's forms
  int forms_ = 0;
  std::string formName_;
  std::string formId_;
};

class FormsTest : public ::testing::Test, protected quorvel::testing::FakeBrowserEnvironment {
 protected:
  FormsTest()
      : page_(browser),
        forms_(env, FormOperationsHooks{[this] { ++waits_; },
                                        [this](const std::string& tag, const std::string& pattern) {
                                          linkClicks_.push_back(tag + " " + pattern);
                                          return LinkClick{linkFound_, linkSearchFailure_};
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
    notes_ = outcome.notes;
    return outcome.sent;
  }
  // Sets the fields of one rule through the fill of a plan whose only item is that rule (the
  // SUBMIT line names an item without a line, so nothing is sent); the errors recorded while
  // setting them are kept in errorText_. False when the page holds no HTML document.
  bool SetField(const std::string& formName, const std::string& tag, const std::string& type,
                const std::string& namePattern, const std::string& value) {
    FormPlan plan = OneItemPlan(formName, FieldFill{1, FieldRule{tag, type, namePattern, value}});
    plan.submitItem = 2;
    plan.submitLine = "2,click";
    FormPreview preview = forms_.FillWithoutSending(plan);
    errorText_ = preview.lookup.form ? preview.errorText : std::string();
    return preview.stopped.empty();
  }
  // Sends the form through one element in a mode of the SUBMIT line, the plan's only item.
  bool ClickField(const std::string& formName, const std::string& tag, const std::string& mode,
                  const std::string& namePattern, const std::string& type) {
    FormPlan plan =
        OneItemPlan(formName, FieldFill{1, FieldRule{tag, type, namePattern, {}}, true});
    plan.submitItem = 1;
    plan.mode = mode;
    plan.sendMethod = SendMethodFor(tag, mode);
    FormFillOutcome outcome = forms_.SubmitForm(plan);
    errorText_ = outcome.errorText;
    return outcome.sent;
  }
  // A plan for the form with one item line, built as it is so that its rule reaches the fill
  // exactly as written.
  static FormPlan OneItemPlan(const std::string& formName, FieldFill item) {
    FormPlan plan;
    plan.formName = formName;
    plan.formLine = formName + ",1";
    plan.itemCount = 1;
    plan.submitLine = "1,click";
    plan.mode = "click";
    plan.items.push_back(std::move(item));
    return plan;
  }

  PageBuilder page_;
  FormOperations forms_;
  std::string errorText_;
  int waits_ = 0;
  std::vector<std::string> linkClicks_;
  std::vector<std::string> notes_;     // the notes of the last form fill
  bool linkFound_ = true;              // whether the link operation finds a link to click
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
  At(form_).name = At(phone_).formName = At(send_).formName = "смс";
  EXPECT_FALSE(Submit("FORM=СМС,1\n1=INPUT,submit,send,\nSUBMIT=1,click"));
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
  // A page that is not HTML holds no form: nothing is set or clicked, and the send says why.
  browser.htmlDocument = false;
  EXPECT_FALSE(Submit("FORM=sms,1\n1=INPUT,submit,send,\nSUBMIT=1,click"));
  EXPECT_EQ(errorText_, "QUORVEL(633) The page is not an HTML page: it holds no form \"sms\".");
  EXPECT_THAT(Actions(), IsEmpty());
  EXPECT_FALSE(SetField("sms", "INPUT", "text", "phone", "1"));
  EXPECT_FALSE(ClickField("sms", "INPUT", "submit", "", ""));

  browser.hasDocument = false;
  EXPECT_FALSE(Submit("FORM=sms,1\n1=INPUT,submit,send,\nSUBMIT=1,click"));
  EXPECT_EQ(errorText_, "QUORVEL(633) No page is loaded: there is no form \"sms\" to fill in.");
  EXPECT_THAT(Actions(), IsEmpty());
}

TEST_F(SmsFormTest, TwoFormsOfTheNameAreTheSendsReason) {
  page_.Form("SMS");
  EXPECT_FALSE(Submit("FORM=sms,1\n1=INPUT,submit,send,\nSUBMIT=1,click"));
  EXPECT_EQ(errorText_, "QUORVEL(635) The page has 2 forms named \"sms\"");
  EXPECT_THAT(Actions(), IsEmpty());
}

TEST_F(SmsFormTest, ASendFailingAfterRecordedErrorsCarriesThem) {
  FormOperations forms(
      env, FormOperationsHooks{{}, [](const std::string&, const std::string&) -> LinkClick {
                                 throw Error("bad link");
                               }});
  FormFillOutcome failed = forms.SubmitForm(
      PlanFormFill("FORM=sms,2\n1=INPUT,text,(unclosed,1\n2=A,,x,\nSUBMIT=2,click"));
  ASSERT_TRUE(failed.failure) << "the failing send was not reported";
  EXPECT_EQ(*failed.failure, "bad link");
  EXPECT_THAT(failed.errorText, StartsWith("QUORVEL(639) "));
  EXPECT_THAT(failed.notes,
              ElementsAre(HasSubstr("found by its name"), StartsWith("Item 1 failed: ")));
  // With nothing recorded before, the failure goes on as it is.
  failed = forms.SubmitForm(PlanFormFill("FORM=sms,1\n1=A,,x,\nSUBMIT=1,click"));
  ASSERT_TRUE(failed.failure) << "the failing send was not reported";
  EXPECT_EQ(failed.errorText, "") << "nothing was recorded before the failure";
  EXPECT_EQ(*failed.failure, "bad link");
}

TEST_F(SmsFormTest, EveryFormNotSentSaysWhy) {
  struct Case {
    std::string text;
    std::string reason;  // the start of the error text
    bool fieldsSet;      // the phone was set before the send failed
  };
  const std::string forms = "it has 2 forms: #1 (name \"other\", no id), #2 (name \"sms\", no id).";
  const std::vector<Case> cases = {
      {"1=INPUT,text,^phone$,1\nSUBMIT=1,submit", "QUORVEL(631) There is no FORM line", false},
      {"FORM=sms,0\n1=INPUT,text,^phone$,1\nSUBMIT=1,submit",
       "QUORVEL(631) The FORM line \"sms,0\" gives no item count above 0", false},
      {"FORM=sms,-2\n1=INPUT,text,^phone$,1\nSUBMIT=1,submit",
       "QUORVEL(631) The FORM line \"sms,-2\" gives a negative item count", false},
      {"FORM=sms,1\n1=INPUT,text,^phone$,1", "QUORVEL(631) There is no SUBMIT line", false},
      {"FORM=sms,1\n1=INPUT,text,^phone$,1\nSUBMIT=5,click",
       "QUORVEL(631) The SUBMIT line \"5,click\" names item 5, which has no line among the "
       "items: the fields were set and nothing sent the form.",
       true},
      {"FORM=letters,1\n1=INPUT,submit,send,\nSUBMIT=1,click",
       "QUORVEL(633) The page has no form named \"letters\" or with that id; " + forms, false},
      {"FORM=#3,1\n1=INPUT,submit,send,\nSUBMIT=1,click",
       "QUORVEL(633) The page has no form named \"#3\" or with that id, nor a form #3; " + forms,
       false},
      {"FORM=,1\n1=INPUT,submit,send,\nSUBMIT=1,click",
       "QUORVEL(633) The FORM line names no form (the text before its comma is empty); the page "
       "has 2 forms: #1 (name \"other\", no id), #2 (name \"sms\", no id).",
       false},
      {"FORM=sms,2\n1=INPUT,text,^phone$,1\n2=INPUT,submit,^go$,\nSUBMIT=2,click",
       "QUORVEL(637) Item 2, which sends the form (INPUT, type \"submit\", name pattern \"^go$\"), "
       "matches no INPUT of type submit, button or image and no BUTTON in form #2 (name \"sms\", "
       "no id): nothing was sent.",
       true},
      // An INPUT of a type that is never clicked is not found as a sending element.
      {"FORM=sms,2\n1=INPUT,text,^phone$,1\n2=INPUT,text,^myphone$,\nSUBMIT=2,click",
       "QUORVEL(637) Item 2, which sends the form (INPUT, type \"text\"", true},
      {"FORM=sms,2\n1=INPUT,text,^phone$,1\n2=BUTTON,submit,,\nSUBMIT=2,submit",
       "QUORVEL(637) Item 2, which sends the form (BUTTON, type \"submit\", name pattern \"\"): "
       "in mode \"submit\" the form is submitted at its first element of that tag, and form #2 "
       "(name \"sms\", no id) has none: nothing was sent.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    browser.actions.clear();
    EXPECT_FALSE(Submit(c.text));
    EXPECT_THAT(errorText_, StartsWith(c.reason));
    if (c.fieldsSet) {
      EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(phone_) + " 1"));
    } else {
      EXPECT_THAT(Actions(), IsEmpty());
    }
    EXPECT_EQ(waits_, 0);
  }

  // A link that the link operation does not find is named with its pattern.
  linkFound_ = false;
  EXPECT_FALSE(Submit("FORM=sms,1\n1=A,,send\\.php,\nSUBMIT=1,click"));
  EXPECT_EQ(
      errorText_,
      "QUORVEL(637) Item 1, which sends the form (A, type \"\", name pattern \"send\\.php\"), "
      "matches no link or image by its address or text on the page or in its frames: "
      "nothing was sent.");
}

TEST_F(SmsFormTest, AReasonComesAfterTheErrorsRecordedOnTheWay) {
  EXPECT_FALSE(
      Submit("FORM=sms,2\n1=INPUT,text,(unclosed,1\n2=INPUT,submit,^go$,\nSUBMIT=2,click"));
  EXPECT_THAT(errorText_, StartsWith("QUORVEL(637) "));
}

TEST_F(SmsFormTest, NotesSayWhatEachItemMatched) {
  page_.Input("checkbox", "agree");
  EXPECT_TRUE(
      Submit("FORM=sms,4\n1=INPUT,text,phone,1\n2=INPUT,checkbox,^subscribe$,yes\n"
             "3=TEXTAREA,textarea,message,x\n4=INPUT,submit,send,\nSUBMIT=4,click"));
  EXPECT_THAT(
      notes_,
      ElementsAre("Form \"sms\" found by its name: form #2 (name \"sms\", no id).",
                  // Only the first plain input is set, though "phone" matches two.
                  "Item 1 (INPUT, type \"text\", name pattern \"phone\") matches INPUT text "
                  "\"myphone\".",
                  "Item 2 (INPUT, type \"checkbox\", name pattern \"^subscribe$\") matches no "
                  "element of the form.",
                  "Item 3 (TEXTAREA, type \"textarea\", name pattern \"message\") matches "
                  "TEXTAREA textarea \"message\".",
                  "Item 4 (INPUT, type \"submit\", name pattern \"send\") clicked INPUT submit "
                  "\"send\"."));
  EXPECT_EQ(errorText_, "");
}

// Pages of today: forms known by their id or place rather than a name, several forms without
// names, button elements and inputs without a name.
class UnnamedFormsTest : public FormsTest {
 protected:
  UnnamedFormsTest() {
    for (auto [name, id] : std::vector<std::pair<std::string, std::string>>{
             {"search", ""}, {"", "tools"}, {"", "edit"}, {"Edit", "main"}}) {
      formRefs_.push_back(page_.Form(name, id));
      fields_.push_back(page_.Input("text", "q"));
      buttons_.push_back(page_.Input("submit", "go"));
      page_.EndForm();
    }
  }
  std::vector<int> formRefs_, fields_, buttons_;
};

TEST_F(UnnamedFormsTest, TheFormIsFoundByNameThenIdThenPosition) {
  struct Case {
    std::string formName;
    int form;  // the place of the form that is filled in, from 1; 0 for none
    std::string found;
  };
  const std::vector<Case> cases = {
      {"search", 1, "by its name: form #1 (name \"search\", no id)"},
      {"tools", 2, "by its id: form #2 (no name, id \"tools\")"},
      // A name counts before an id, and a name ignores Latin case while an id does not.
      {"edit", 4, "by its name: form #4 (name \"Edit\", id \"main\")"},
      {"main", 4, "by its id: form #4 (name \"Edit\", id \"main\")"},
      {"MAIN", 0, ""},
      {"TOOLS", 0, ""},
      {"#3", 3, "by its position: form #3 (no name, id \"edit\")"},
      {"#1", 1, "by its position: form #1 (name \"search\", no id)"},
      {"#5", 0, ""},
      {"#0", 0, ""},
      {"#03", 0, ""},
      {"3", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formName);
    browser.actions.clear();
    bool sent = Submit("FORM=" + c.formName + ",2\n1=INPUT,text,^q$,v\n2=INPUT,submit,^go$,\n" +
                       "SUBMIT=2,click");
    EXPECT_EQ(sent, c.form != 0);
    if (c.form == 0) {
      EXPECT_THAT(errorText_, StartsWith("QUORVEL(633) "));
      EXPECT_THAT(Actions(), IsEmpty());
      continue;
    }
    size_t at = static_cast<size_t>(c.form - 1);
    EXPECT_THAT(Actions(), ElementsAre("SetValue " + std::to_string(fields_[at]) + " v",
                                       "Click " + std::to_string(buttons_[at])));
    ASSERT_FALSE(notes_.empty());
    EXPECT_EQ(notes_.front(), "Form \"" + c.formName + "\" found " + c.found + ".");
  }
}

TEST_F(UnnamedFormsTest, SubmitModeSubmitsTheFormFound) {
  EXPECT_TRUE(Submit("FORM=#2,1\n1=INPUT,text,,\nSUBMIT=submit"));
  EXPECT_THAT(Actions(), ElementsAre("SubmitForm " + std::to_string(formRefs_[1])));
}

// The dry run of a check: the same fill, and in place of the send the element that would send
// the form and the fields the browser says a submission through it carries.
TEST_F(UnnamedFormsTest, FillWithoutSendingSetsTheFieldsAndSendsNothing) {
  browser.submittedFields = {{"q", "v"}, {"go", ""}};
  struct Case {
    std::string items;
    std::string fieldsCall;  // the SubmittedFields action, "" for none
    bool wouldSend;
    int sentBy = -1;
  };
  const std::string form = std::to_string(formRefs_[2]);
  const std::string fill = "FORM=#3,2\n1=INPUT,text,^q$,v\n";
  const Case cases[] = {
      {fill + "2=INPUT,submit,^go$,\nSUBMIT=2,click",
       "SubmittedFields " + form + " " + std::to_string(buttons_[2]), true, buttons_[2]},
      // The form's own submit, at the form's first INPUT, has no submitter.
      {fill + "2=INPUT,submit,^go$,\nSUBMIT=2,submit", "SubmittedFields " + form + " none", true,
       fields_[2]},
      {fill + "2=INPUT,submit,^stop$,\nSUBMIT=2,click", "", false},
      {"FORM=sms,2\n1=INPUT,text,^q$,v\n2=INPUT,submit,^go$,\nSUBMIT=2,click", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    browser.actions.clear();
    FormPreview preview = forms_.FillWithoutSending(PlanFormFill(c.items));
    EXPECT_EQ(preview.WouldSend(), c.wouldSend);
    std::vector<std::string> expected;
    if (preview.lookup.form) expected.push_back("SetValue " + std::to_string(fields_[2]) + " v");
    if (!c.fieldsCall.empty()) expected.push_back(c.fieldsCall);
    EXPECT_EQ(Actions(), expected);
    EXPECT_EQ(waits_, 0);
    if (c.wouldSend) {
      EXPECT_EQ(preview.sentBy->ref.index, c.sentBy);
      EXPECT_EQ(preview.fields.size(), 2u);
      ASSERT_EQ(preview.items.size(), 1u);
      EXPECT_EQ(preview.items[0].matched.size(), 1u);
    } else if (preview.lookup.form) {
      EXPECT_THAT(preview.notSentReason, StartsWith("QUORVEL(637) "));
    } else {
      EXPECT_THAT(preview.lookup.reason, StartsWith("QUORVEL(633) "));
      EXPECT_EQ(preview.forms.size(), 4u);
      EXPECT_EQ(preview.errorText, preview.lookup.reason);
    }
  }
}

TEST_F(FormsTest, ButtonElementsAreMatchedByTypeAndNameAndClicked) {
  page_.Form("", "edit");
  int title = page_.Input("text", "");
  int preview = page_.Button("submit", "do[preview]", "1");
  int save = page_.Button("submit", "do[save]", "1");
  int toggle = page_.Button("button", "");
  page_.Button("reset", "");
  struct Case {
    std::string item;
    std::string mode;
    std::string actions;
  };
  const std::vector<Case> cases = {
      {"BUTTON,submit,^do\\[save\\]$,", "click", "Click " + std::to_string(save)},
      {"button,SUBMIT,do,", "click", "Click " + std::to_string(preview)},
      // A button of any type is clicked; what it does is the page's business.
      {"BUTTON,button,^$,", "click", "Click " + std::to_string(toggle)},
      // The type must match: no reset button is named "do[save]".
      {"BUTTON,reset,^do\\[save\\]$,", "click", ""},
      // Mode "submit" is the form's own submit, without a submitter.
      {"BUTTON,submit,^do\\[save\\]$,", "submit", "SubmitForm 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item + " " + c.mode);
    browser.actions.clear();
    bool sent = Submit("FORM=edit,2\n1=INPUT,text,^$,Title\n2=" + c.item + "\nSUBMIT=2," + c.mode);
    EXPECT_EQ(sent, !c.actions.empty());
    std::vector<std::string> expected = {"SetValue " + std::to_string(title) + " Title"};
    if (!c.actions.empty()) expected.push_back(c.actions);
    EXPECT_EQ(Actions(), expected);
  }
}

TEST_F(FormsTest, CheckBoxValues) {
  page_.Form("f");
  int box = page_.Input("checkbox", "agree");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"yes", true}, {"YES", true}, {"On", true}, {"1", true},     {"да", true},  {"Да", false},
      {"ДА", false}, {"no", false}, {"", false},  {"true", false}, {"01", false},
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
  int list = page_.Select(
      "operator",
      {{"Beeline", "b1"}, {"Мегафон", "m"}, {"MTS", "mts"}, {"Tele2 (St. Petersburg)", "t2"}});
  struct Case {
    std::string value;
    int selected;
  };
  const std::vector<Case> cases = {
      {"1", 1},           // an index
      {" 2", 2},          // leading blanks before a number
      {"$3", 3},          // a hexadecimal index
      {"b1", 0},          // an option value
      {"Mts", 2},         // an option text, Latin case folded
      {"Мегафон", 1},     // an option text
      {"St\\. Pete", 3},  // a pattern on the text
      {"^M", 1},          // a pattern matches the first option it fits
      {"9", -1},          // an index out of range with nothing else matching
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

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
