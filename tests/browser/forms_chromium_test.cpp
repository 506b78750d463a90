// Filling and sending forms in the real browser against the local test site: what the server
// receives is the proof.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <QCoreApplication>
#include <map>
#include <memory>
#include <mutex>

#include "browser/browser_environment.h"
#include "browser/chromium/chromium_browser.h"
#include "browser/chromium/chromium_process.h"
#include "browser/forms.h"
#include "browser/navigation.h"
#include "support/message_pump.h"
#include "support/text_codec.h"
#include "tests/browser/chromium_test_support.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/test_site.h"

namespace quorvel {
namespace {

using quorvel::testing::RecordedRequest;
using quorvel::testing::TestSite;
using ::testing::HasSubstr;

// The page of the SMS tests. A decoy form "search" with its own phone field comes before form
// "sms", which holds one field of each kind the fill handles. One option text is written as raw
// bytes of the code page the page declares.
const char kSmsPage[] =
    "<html><head><meta charset=windows-1251><title>SMS</title></head><body>\n"
    "<form name=search action=/search><input type=text name=phone></form>\n"
    "<form name=sms method=post action=/send>\n"
    "<input type=text name=myphone>\n"
    "<input type=text name=phone>\n"
    "<textarea name=message></textarea>\n"
    "<input type=checkbox name=agree value=yes>\n"
    "<input type=radio name=tariff value=1 checked><input type=radio name=tariff value=2>"
    "<input type=radio name=tariff value=12>\n"
    "<select name=operator><option value=b>Beeline<option value=m>\xcc\xe5\xe3\xe0\xf4\xee\xed"
    "<option value=t>Tele2</select>\n"
    "<input type=hidden name=token value=abc>\n"
    "<input type=submit name=send value=Send>\n"
    "</form></body></html>";

// Each test opens a page with Open, drives forms_ through Submit or FillWithoutSending, and then
// checks what the local site recorded or the page the browser ended on.
class FormsChromiumTest : public ::testing::Test,
                          public testing::WithTestSite,
                          public testing::ChromiumFixture {
 protected:
  // Both pages are served before any test navigates, so every test can open /sms and a sent sms
  // form lands on a page that exists.
  FormsChromiumTest() {
    site.Serve("/sms", kSmsPage);
    site.Serve("/send", "<html><body>sent</body></html>");
  }

  // A message box shown during navigation is a fatal failure reported with the first box's text.
  // That text is built only when the check fails, so front() is read only when a box exists.
  // ASSERT_TRUE returns only from this helper, so the calling test goes on.
  void Open(const std::string& path) {
    EXPECT_TRUE(Navigate(env, site.Url(path), "", "", ""));
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;
  }
  // Parses the items text into a plan and fills and sends in one call. It keeps the outcome's
  // error text and notes for the checks that follow and returns whether the form was sent.
  bool Submit(const std::string& itemsText) {
    FormFillOutcome outcome = forms_.SubmitForm(PlanFormFill(itemsText));
    errorText_ = outcome.errorText;
    notes_ = outcome.notes;
    return outcome.sent;
  }
  // Picks the element of that tag and name among the top document's elements, so a test can change
  // a field through the browser before a fill.
  ElementRef Find(const std::string& tag, const std::string& name) {
    return testing::Named(current->Elements(DocumentId{}, tag), name).ref;
  }

  // Its hooks come from BrowserFormHooks over the same environment the fixture navigates with.
  FormOperations forms_{env, BrowserFormHooks(env)};
  std::string errorText_;           // the errors the last form fill recorded
  std::vector<std::string> notes_;  // what the last form fill found
};

// The pattern ^phone$ skips myphone. The textarea value loses its surrounding blanks and its \n
// becomes CR LF (%0D%0A in the body). The radio pattern ^2$ picks value 2, not 12. Every field
// left unfilled still goes with its default, in document order.
TEST_F(FormsChromiumTest, FillsEveryKindOfFieldAndClicksSend) {
  Open("/sms");
  EXPECT_TRUE(
      Submit("FORM=sms,6\r\n"
             "1=INPUT,text,^phone$,+79001234567\r\n"
             "2=TEXTAREA,textarea,message,  Привет,\\nмир  \r\n"
             "3=INPUT,checkbox,agree,yes\r\n"
             "4=INPUT,radio,tariff,^2$\r\n"
             "5=SELECT,,operator,мегафон\r\n"
             "6=INPUT,submit,send,\r\n"
             "SUBMIT=6,click\r\n"));
  EXPECT_EQ(errorText_, "");
  EXPECT_EQ(current->LocationAddress(), site.Url("/send"));
  RecordedRequest sent = OnlyRequestTo("/send");
  EXPECT_EQ(sent.method, "POST");
  // The page is Windows-1251, so the form sends its texts in that code page.
  EXPECT_EQ(sent.body,
            "myphone=&phone=%2B79001234567&message=%CF%F0%E8%E2%E5%F2%2C%0D%0A%EC%E8%F0"
            "&agree=yes&tariff=2&operator=m&token=abc&send=Send");
  // A request to /search would mean the decoy form was sent instead.
  EXPECT_TRUE(site.RequestsTo("/search").empty());
}

// The fields a dry run says a send carries are those the real click then sends, in order and
// with the values the fill set, and finding them sends nothing.
TEST_F(FormsChromiumTest, FieldsOfADryRunAreThoseTheClickSends) {
  Open("/sms");
  // The previewed values are raw (+7900) while the real body percent-encodes them (%2B7900); apart
  // from that the two expectations are the same string.
  FormPreview preview = forms_.FillWithoutSending(
      PlanFormFill("FORM=sms,4\r\n1=INPUT,text,^phone$,+7900\r\n2=TEXTAREA,textarea,message,"
                   "Hi\r\n3=INPUT,checkbox,agree,yes\r\n4=INPUT,submit,send,\r\nSUBMIT=4,click"));
  // The check is fatal because without a send the fields and sentBy below are not to be read. Both
  // the send's reason and the lookup's reason are printed.
  ASSERT_TRUE(preview.WouldSend()) << preview.notSentReason << preview.lookup.reason;
  EXPECT_TRUE(site.RequestsTo("/send").empty());
  std::string shown;
  for (const SubmittedField& field : preview.fields) {
    shown += (shown.empty() ? "" : "&") + field.name + "=" + field.value;
  }
  EXPECT_EQ(shown,
            "myphone=&phone=+7900&message=Hi&agree=yes&tariff=1&operator=b&token=abc&send=Send");
  // Clicking sentBy directly, outside the form operations, shows the previewed element is the one
  // that sends. WaitForBrowser lets the navigation reach the site before the request is read.
  current->Click(preview.sentBy->ref);
  WaitForBrowser(env);
  EXPECT_EQ(OnlyRequestTo("/send").body,
            "myphone=&phone=%2B7900&message=Hi&agree=yes&tariff=1&operator=b&token=abc&send=Send");
}

// A page as today's web applications write it: three forms without names, known by their ids;
// an input without a name; button elements, one without a type; a script that reads the
// unnamed input when the form is sent.
const char kEditPage[] =
    "<html><head><meta charset=utf-8><title>Edit</title></head><body>\n"
    "<form id=search action=/search><input type=search name=q>"
    "<button name=go value=1>Go</button></form>\n"
    "<form id=tools action=/tools><input type=checkbox name=watch></form>\n"
    "<form id=editform method=post action=/save "
    "onsubmit=\"this.summary_copy.value = document.getElementById('summary').value\">\n"
    "<input type=hidden name=sectok value=abc>\n"
    "<textarea name=wikitext></textarea>\n"
    "<input type=text id=summary><input type=hidden name=summary_copy>\n"
    "<button type=button name=cancel>Cancel</button>\n"
    "<button type=submit name=do[preview] value=1>Preview</button>\n"
    "<button type=submit name=do[save] value=1>Save</button>\n"
    "</form></body></html>";

// The same fill runs twice, naming the form first by its id and then by its place among the three
// forms. ClearRequests keeps each round to its own requests.
TEST_F(FormsChromiumTest, FormKnownByItsIdOrPlaceIsSentByItsButton) {
  site.Serve("/edit", kEditPage);
  site.Serve("/save", "<html><body>saved</body></html>");
  for (const std::string form : {"editform", "#3"}) {
    SCOPED_TRACE(form);
    site.ClearRequests();
    Open("/edit");
    // The check box is not on the page: it is noted and the send goes on.
    EXPECT_TRUE(Submit("FORM=" + form +
                       ",4\r\n"
                       "1=TEXTAREA,textarea,^wikitext$,Hello\r\n"
                       "2=INPUT,text,^$,my summary\r\n"
                       "3=INPUT,checkbox,^minor$,yes\r\n"
                       "4=BUTTON,submit,^do\\[save\\]$,\r\n"
                       "SUBMIT=4,click\r\n"))
        << errorText_;
    // A missing element is a note, not an error. The body's summary_copy shows the onsubmit script
    // ran on the click, and the unnamed text input is not sent under any name.
    EXPECT_EQ(errorText_, "");
    // The button that was clicked sends its name and value, the other one does not.
    EXPECT_EQ(OnlyRequestTo("/save").body,
              "sectok=abc&wikitext=Hello&summary_copy=my+summary&do%5Bsave%5D=1");
    EXPECT_TRUE(site.RequestsTo("/search").empty());
    EXPECT_TRUE(site.RequestsTo("/tools").empty());
    EXPECT_THAT(notes_, ::testing::Contains(
                            "Item 3 (INPUT, type \"checkbox\", name pattern \"^minor$\") matches "
                            "no element of the form."));
    // The pattern ^$ matches the input that has no name; the note tells it apart by its id.
    EXPECT_THAT(notes_, ::testing::Contains("Item 2 (INPUT, type \"text\", name pattern \"^$\") "
                                            "matches INPUT text \"\" (id \"summary\")."));
  }
}

// The button with no type attribute sends the GET form and adds go=1 to the query. The items use
// bare \n line ends, which are read like \r\n.
TEST_F(FormsChromiumTest, ButtonWithoutATypeIsASubmitButton) {
  site.Serve("/edit", kEditPage);
  site.Serve("/search", "<html><body>found</body></html>");
  Open("/edit");
  EXPECT_TRUE(
      Submit("FORM=search,2\n1=INPUT,search,^q$,term\n2=BUTTON,submit,^go$,\n"
             "SUBMIT=2,click"))
      << errorText_;
  EXPECT_EQ(OnlyRequestTo("/search").target, "/search?q=term&go=1");
}

// Mode "submit" leaves out the button's do[save] field. Since no handler runs, summary_copy stays
// empty.
TEST_F(FormsChromiumTest, SubmitModeSendsTheFormWithoutTheButton) {
  site.Serve("/edit", kEditPage);
  site.Serve("/save", "<html><body>saved</body></html>");
  Open("/edit");
  EXPECT_TRUE(
      Submit("FORM=editform,2\n1=TEXTAREA,textarea,^wikitext$,x\n"
             "2=BUTTON,submit,^do\\[save\\]$,\nSUBMIT=2,submit"))
      << errorText_;
  // The form's own submit has no submitter, and runs no submit handler.
  EXPECT_EQ(OnlyRequestTo("/save").body, "sectok=abc&wikitext=x&summary_copy=");
}

// "edit" matches no name and no id ("editform" does not count), and the error lists every form. A
// reset-type rule cannot be the sender. Neither attempt reaches /save.
TEST_F(FormsChromiumTest, AFormThatCannotBeSentSaysWhy) {
  site.Serve("/edit", kEditPage);
  Open("/edit");
  EXPECT_FALSE(Submit("FORM=edit,1\n1=BUTTON,submit,^do\\[save\\]$,\nSUBMIT=1,click"));
  EXPECT_EQ(errorText_,
            "QUORVEL(633) The page has no form named \"edit\" or with that id; it has 3 forms: "
            "#1 (no name, id \"search\"), #2 (no name, id \"tools\"), #3 (no name, id "
            "\"editform\").");
  // A button element of the wrong type is not the sending element.
  EXPECT_FALSE(Submit("FORM=editform,1\n1=BUTTON,reset,^do\\[save\\]$,\nSUBMIT=1,click"));
  EXPECT_THAT(errorText_, ::testing::StartsWith("QUORVEL(637) Item 1, which sends the form "
                                                "(BUTTON, type \"reset\""));
  EXPECT_TRUE(site.RequestsTo("/save").empty());
}

// Served as text/plain, the page holds no HTML document, so the lookup fails with 633 before any
// element is sought.
TEST_F(FormsChromiumTest, PlainTextPageHoldsNoForm) {
  // The text even reads like a form; shown as text, it is none.
  site.Serve("/plain", "<form name=sms><input type=submit name=send></form>\nnot sent",
             "text/plain; charset=windows-1251");
  Open("/plain");
  EXPECT_FALSE(Submit("FORM=sms,1\n1=INPUT,submit,send,\nSUBMIT=1,click"));
  EXPECT_EQ(errorText_, "QUORVEL(633) The page is not an HTML page: it holds no form \"sms\".");
  EXPECT_TRUE(site.RequestsTo("/send").empty());
}

// With no item number on the SUBMIT line, the last item is the sending element. The body lacks
// send=Send and the unchecked agree; the radio and select keep their defaults.
TEST_F(FormsChromiumTest, SubmitModeSendsTheFormWithoutItsButton) {
  Open("/sms");
  EXPECT_TRUE(Submit("FORM=sms,2\n1=INPUT,text,^phone$,5\n2=INPUT,submit,send,\nSUBMIT=submit"))
      << errorText_;
  RecordedRequest sent = OnlyRequestTo("/send");
  EXPECT_EQ(sent.body, "myphone=&phone=5&message=&tariff=1&operator=b&token=abc");
}

TEST_F(FormsChromiumTest, SubmitModeWorksWhenAFieldIsNamedSubmit) {
  // A field named "submit" hides the form's own submit method from page scripts.
  site.Serve("/shadow",
             "<html><body><form name=f method=post action=/send>"
             "<input type=text name=phone><input type=submit name=submit value=Go>"
             "</form></body></html>");
  // The form is still sent although its submit method is shadowed, and the body lacks submit=Go
  // because this mode has no submitter.
  Open("/shadow");
  EXPECT_TRUE(Submit("FORM=f,2\n1=INPUT,text,phone,7\n2=INPUT,submit,submit,\nSUBMIT=2,submit"))
      << errorText_;
  EXPECT_EQ(OnlyRequestTo("/send").body, "phone=7");
}

TEST_F(FormsChromiumTest, SelectByIndexAndClearedCheckBox) {
  Open("/sms");
  // The box is checked first so that the value "no" has something to clear.
  current->SetChecked(Find("INPUT", "agree"), true);
  // The select value 2 is taken as an index, choosing the third option, t.
  EXPECT_TRUE(
      Submit("FORM=sms,3\n1=SELECT,,operator,2\n2=INPUT,checkbox,agree,no\n"
             "3=INPUT,submit,send,\nSUBMIT=3,click"));
  EXPECT_EQ(OnlyRequestTo("/send").body,
            "myphone=&phone=&message=&tariff=1&operator=t&token=abc&send=Send");
}

TEST_F(FormsChromiumTest, LinkAsSendingElement) {
  site.Serve("/linked",
             "<html><body><form name=f><input type=text name=q></form>"
             "<a href=/elsewhere>other</a> <a href=/send?via=link>send it</a></body></html>");
  Open("/linked");
  // The A item finds the link by its text. Only that link's address is requested, and the form's
  // field q goes nowhere.
  EXPECT_TRUE(Submit("FORM=f,2\n1=INPUT,text,q,x\n2=A,,send it,\nSUBMIT=2,click"));
  EXPECT_EQ(OnlyRequestTo("/send").target, "/send?via=link");
  EXPECT_TRUE(site.RequestsTo("/elsewhere").empty());
}

// The parts of a multipart form as the server parsed them: name -> (file name, content).
struct ReceivedParts {
  // The server's handler thread writes the map while the test body reads it, so both take this
  // mutex.
  std::mutex mutex;
  // Keyed by field name: a later part of the same name replaces an earlier one.
  std::map<std::string, std::pair<std::string, std::string>> parts;
};

// Registers a /send handler that records every multipart part. The lambda holds received by
// reference, so received must stay alive as long as the server can call the handler.
void ServeUploadTarget(TestSite& site, ReceivedParts& received) {
  site.Handle("/send", [&received](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(received.mutex);
    // httplib puts every multipart part in request.files, plain text fields included, with an
    // empty file name for those.
    for (const auto& [name, part] : request.files) {
      received.parts[name] = {part.filename, part.content};
    }
    response.set_content("<html><body>sent</body></html>", "text/html");
  });
}

TEST_F(FormsChromiumTest, FileInputUploadsTheNamedFile) {
  quorvel::testing::TempDir dir;
  std::string file = dir.File("note.txt");
  quorvel::testing::WriteFileBytes(file, "file body\n");
  site.Serve("/upload",
             "<html><body><form name=up method=post action=/send "
             "enctype=multipart/form-data><input type=text name=who>"
             "<input type=file name=attachment><input type=submit name=go value=Go>"
             "</form></body></html>");
  ReceivedParts received;
  ServeUploadTarget(site, received);
  Open("/upload");
  // The type is written "File", so type matching ignores case.
  EXPECT_TRUE(Submit("FORM=up,3\n1=INPUT,text,who,me\n2=INPUT,File,attachment," + file +
                     "\n3=INPUT,submit,go,\nSUBMIT=3,click"));
  EXPECT_EQ(errorText_, "");
  RecordedRequest sent = OnlyRequestTo("/send");
  // A multipart Content-Type shows the form's enctype was honoured.
  EXPECT_THAT(sent.Header("Content-Type"), HasSubstr("multipart/form-data"));
  std::lock_guard<std::mutex> lock(received.mutex);
  using Part = std::pair<std::string, std::string>;
  // The part carries the file's base name, not the temporary folder's path.
  EXPECT_EQ(received.parts["attachment"], Part("note.txt", "file body\n"));
  // The plain field arrives as a part with no file name.
  EXPECT_EQ(received.parts["who"], Part("", "me"));
}

TEST_F(FormsChromiumTest, MissingUploadFileIsRecordedAndTheFormStillGoes) {
  site.Serve("/upload",
             "<html><body><form name=up method=post action=/send "
             "enctype=multipart/form-data><input type=file name=attachment>"
             "<input type=submit name=go value=Go></form></body></html>");
  ReceivedParts received;
  ServeUploadTarget(site, received);
  Open("/upload");
  // A missing file is error 698, yet the form still goes and Submit returns true.
  EXPECT_TRUE(
      Submit("FORM=up,2\n1=INPUT,file,attachment,/nonexistent/quorvel-upload.txt\n"
             "2=INPUT,submit,go,\nSUBMIT=2,click"));
  EXPECT_THAT(errorText_, HasSubstr("QUORVEL(698) "));
  // Called only for the checks it makes itself; its result is not needed.
  OnlyRequestTo("/send");
  std::lock_guard<std::mutex> lock(received.mutex);
  using Part = std::pair<std::string, std::string>;
  // operator[] gives an empty pair when no part of that name arrived, so this accepts either an
  // empty part or none.
  EXPECT_EQ(received.parts["attachment"], Part("", ""));
}

}  // namespace
}  // namespace quorvel

// The Qt application object exists before the tests run and outlives them. Browsers are shut down
// after RUN_ALL_TESTS, before it is destroyed, and the tests' result is returned unchanged.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  quorvel::ShutdownAllBrowsers();
  return result;
}
