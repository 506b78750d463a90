/*
 * Exercises the real browser's element walk and the actions that change a page, against the local
 * test site. Each test serves HTML, navigates `current` through `env`, and reads elements with
 * `Elements(DocumentId{}, tag, detail)`. It then acts on the returned refs (set values, click,
 * submit) and checks the result twice: in a fresh walk, and in the requests the site recorded. A
 * ref stays tied to the document it came from, so a walk made after a navigation is the only
 * source of usable refs.
 */
#include <gtest/gtest.h>

#include "tests/testing/page_text_reading.h"

#include <QCoreApplication>

#include "browser/navigation.h"
#include "browser/page_text.h"
#include "support/error.h"
#include "tests/browser/chromium_test_support.h"
#include "tests/testing/process_runner.h"

namespace quorvel::testing {
namespace {

// `site` comes from `WithTestSite`; `env` and `current` come from `ChromiumFixture`. Every test
// uses all three.
class ChromiumElementsTest : public ::testing::Test, public WithTestSite, public ChromiumFixture {};

// The first form is a decoy, so the fields of "send" get form index 1. The multipart enctype makes
// the submission arrive as parts, which the test reads one by one. The `selected` second option
// makes the select start at index 1.
const char kForm[] =
    "<html><body><p>intro</p>"
    "<form name=\"first\" action=\"/ignored\"><input name=\"ignored\"></form>"
    "<form name=\"send\" method=\"post\" action=\"/submit\" enctype=\"multipart/form-data\">"
    "<input type=\"text\" name=\"phone\" value=\"1\">"
    "<textarea name=\"message\">old</textarea>"
    "<input type=\"checkbox\" name=\"agree\">"
    "<select name=\"operator\"><option value=\"a\">\xc1\xe8\xeb\xe0\xe9\xed</option>"
    "<option value=\"b\" selected>Other</option></select>"
    "<input type=\"file\" name=\"upload\">"
    "<input type=\"submit\" name=\"go\" value=\"Send\">"
    "</form></body></html>";

TEST_F(ChromiumElementsTest, WalkReadsEveryFieldAndActionsChangeThePage) {
  site.Serve("/form", kForm);
  site.Serve("/submit", "<html><body>thanks</body></html>");
  // Navigate returns an ErrorOr-like value whose truth means the load succeeded. The three empty
  // strings are post data, referer and headers.
  EXPECT_TRUE(Navigate(env, site.Url("/form"), "", "", ""));
  ASSERT_TRUE(current->HasHtmlDocument());

  auto all = current->Elements(DocumentId{});
  // A lower bound rather than an exact count, since the parser adds elements of its own, such as
  // an implied HEAD.
  ASSERT_GE(all.size(), 12u);
  EXPECT_EQ(all[0].tagName, "HTML");
  // The walk lists elements in document order, and each ref's index is the element's position in
  // that list.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].ref.index, static_cast<int>(i));
  const ElementInfo& phone = Named(all, "phone");
  EXPECT_EQ(phone.tagName, "INPUT");
  EXPECT_EQ(phone.type, "text");
  EXPECT_EQ(phone.value, "1");
  // Form indexes count forms in document order from 0, so the decoy form is 0 and "send" is 1.
  EXPECT_EQ(phone.formIndex, 1);
  EXPECT_EQ(phone.formName, "send");
  EXPECT_EQ(Named(all, "message").type, "textarea");
  EXPECT_EQ(Named(all, "message").value, "old");
  const ElementInfo& select = Named(all, "operator");
  // "select-one" is the DOM type of a single-choice select. Index 1 comes from the `selected`
  // attribute.
  EXPECT_EQ(select.type, "select-one");
  EXPECT_EQ(select.selectedIndex, 1);
  ASSERT_EQ(select.options.size(), 2u);
  EXPECT_EQ(select.options[0].text, "Билайн");
  EXPECT_EQ(select.options[0].value, "a");
  EXPECT_EQ(Named(all, "ignored").formIndex, 0);

  // A lower-case tag filter still finds FORM elements; other tests pass upper case.
  auto forms = current->Elements(DocumentId{}, "form");
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[1].name, "send");

  current->SetValue(phone.ref, "+7 900 тест");
  current->SetValue(Named(all, "message").ref, "line1\r\nline2");
  current->SetChecked(Named(all, "agree").ref, true);
  // Both select setters return the index now selected, or -1 when nothing matches: "missing" names
  // no option's value, and 7 is past the two options. The later `SelectOption(…, 0)` is what
  // leaves option 0 chosen for the checks below.
  EXPECT_EQ(current->SetSelectValue(select.ref, "a"), 0);
  EXPECT_EQ(current->SetSelectValue(select.ref, "missing"), -1);
  EXPECT_EQ(current->SetSelectedIndex(select.ref, 1), 1);
  EXPECT_EQ(current->SetSelectedIndex(select.ref, 7), -1);
  current->SelectOption(select.ref, 0);
  TempDir dir;
  WriteFileBytes(dir.File("photo.txt"), "file body");
  // The file's bytes must reach the server unchanged as the upload part's content.
  current->SetInputFile(Named(all, "upload").ref, dir.File("photo.txt"));

  auto after = current->Elements(DocumentId{});
  EXPECT_EQ(Named(after, "phone").value, "+7 900 тест");
  EXPECT_TRUE(Named(after, "agree").checked);
  EXPECT_EQ(Named(after, "operator").selectedIndex, 0);
  // Browsers report a file input's value as this fake folder plus the file name, never the real
  // path.
  EXPECT_EQ(Named(after, "upload").value, "C:\\fakepath\\photo.txt");

  current->Click(Named(after, "go").ref);
  // Clicking starts the submission; the wait lets the POST reach the site before its requests are
  // read.
  WaitForBrowser(env);
  auto submitted = site.RequestsTo("/submit");
  ASSERT_EQ(submitted.size(), 1u);
  const RecordedRequest& sent = submitted[0];
  // The page is Windows-1251, so the browser sends the field in Windows-1251.
  EXPECT_EQ(sent.PartContent("phone"), "+7 900 \xf2\xe5\xf1\xf2");
  // The CRLF pair set on the textarea is sent as it is.
  EXPECT_EQ(sent.PartContent("message"), "line1\r\nline2");
  // A checked checkbox without a value attribute submits "on".
  EXPECT_EQ(sent.PartContent("agree"), "on");
  EXPECT_EQ(sent.PartContent("operator"), "a");
  // `PartContent` gives only the body, so the upload part is looked up directly to check its file
  // name as well.
  bool uploaded = false;
  for (const auto& part : sent.parts) {
    if (part.name == "upload") {
      uploaded = true;
      EXPECT_EQ(part.filename, "photo.txt");
      EXPECT_EQ(part.content, "file body");
    }
  }
  EXPECT_TRUE(uploaded);
  std::string text;
  ASSERT_TRUE(ReadPageText(env, text));
  // The page text is the served body with CRLF appended.
  EXPECT_EQ(text, "<html><body>thanks</body></html>\r\n");
  EXPECT_EQ(current->LocationAddress(), site.Url("/submit"));
}

// The walk of the form fields, of everything and of one tag describe each element alike, apart
// from what the form-field walk leaves out. The page puts elements after a form has ended and a
// form inside a form (which only a script can build).
TEST_F(ChromiumElementsTest, EveryKindOfWalkFindsTheSameFormsAndOnlyEverythingReadsTexts) {
  // The script appends the inner form into `document.forms[0]`, which is "outer". Input "b" and
  // link "after" come after "outer" has closed, so they belong to no form.
  site.Serve("/nested",
             "<html><body><div><a href=\"/to\">first link</a></div>"
             "<form name=outer><p><input name=a value=1></p><img src=\"/p.gif\"></form>"
             "<span><input name=b><a href=\"/after\">after</a></span>"
             "<form name=second><textarea name=t>x</textarea></form>"
             "<script>const inner = document.createElement('form');"
             "inner.setAttribute('name', 'inner');"
             "inner.appendChild(document.createElement('input')).name = 'c';"
             "document.forms[0].appendChild(inner);</script>"
             "</body></html>");
  EXPECT_TRUE(Navigate(env, site.Url("/nested"), "", "", ""));
  auto everything = current->Elements(DocumentId{});
  // The form-field walk must match the full walk element for element. It only leaves the link
  // address and inner text empty.
  auto fields = current->Elements(DocumentId{}, {}, ElementDetail::FormFields);
  ASSERT_EQ(fields.size(), everything.size());
  for (size_t i = 0; i < everything.size(); ++i) {
    const ElementInfo& e = everything[i];
    const ElementInfo& f = fields[i];
    SCOPED_TRACE(e.tagName + " " + e.name);
    EXPECT_EQ(f.ref, e.ref);
    EXPECT_EQ(f.tagName, e.tagName);
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.type, e.type);
    EXPECT_EQ(f.value, e.value);
    EXPECT_EQ(f.formIndex, e.formIndex);
    EXPECT_EQ(f.formName, e.formName);
    EXPECT_EQ(f.address, "");
    EXPECT_EQ(f.innerText, "");
    bool found = false;
    // A walk limited to one tag must still work out the same owning form as the full walk.
    for (const ElementInfo& t :
         current->Elements(DocumentId{}, e.tagName, ElementDetail::FormFields)) {
      if (t.ref != e.ref) continue;
      found = true;
      EXPECT_EQ(t.formIndex, e.formIndex);
      EXPECT_EQ(t.formName, e.formName);
    }
    EXPECT_TRUE(found);
  }
  auto forms = current->Elements(DocumentId{}, "FORM");
  // Three forms in document order: outer, the script-built inner (inside outer), second. A
  // top-level form has index -1. Inner's owner is outer, index 0.
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(forms[0].formIndex, -1);
  EXPECT_EQ(forms[1].name, "inner");
  EXPECT_EQ(forms[1].formIndex, 0);
  EXPECT_EQ(forms[1].formName, "outer");
  auto inputs = current->Elements(DocumentId{}, "input", ElementDetail::FormFields);
  // Document order puts "c" (inside inner, inside outer) before "b". The form counted for "c" is
  // its innermost owner, inner, which is form 1.
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].formName, "outer");
  EXPECT_EQ(inputs[1].name, "c");
  EXPECT_EQ(inputs[1].formIndex, 1);
  EXPECT_EQ(inputs[1].formName, "inner");
  EXPECT_EQ(inputs[2].name, "b");
  EXPECT_EQ(inputs[2].formIndex, -1);

  auto links = current->Elements(DocumentId{}, "A");
  ASSERT_EQ(links.size(), 2u);
  // Addresses come back absolute, resolved against the page from the relative href or src.
  EXPECT_EQ(links[0].address, site.Url("/to"));
  EXPECT_EQ(links[0].innerText, "first link");
  EXPECT_EQ(links[1].formIndex, -1);
  EXPECT_EQ(current->Elements(DocumentId{}, "IMG").at(0).address, site.Url("/p.gif"));
  EXPECT_EQ(links[1].innerText, "after");
}

// Ids of elements and forms, and buttons with their type (submit when the attribute is missing
// or unknown) and value, in every kind of walk.
TEST_F(ChromiumElementsTest, WalkReadsIdsAndButtons) {
  site.Serve("/buttons",
             "<html><body><form id=edit name=e><input id=title>"
             "<button name=save value=1>Save</button><button type=button>B</button>"
             "<button type=bogus name=odd></button></form>"
             "<button id=loose type=reset>R</button></body></html>");
  EXPECT_TRUE(Navigate(env, site.Url("/buttons"), "", "", ""));
  // Four passes: no tag and BUTTON, each with both levels of detail. Every pass must read the same
  // buttons.
  for (const std::string& tag : {std::string(), std::string("BUTTON")}) {
    for (ElementDetail detail : {ElementDetail::FormFields, ElementDetail::Everything}) {
      SCOPED_TRACE(tag);
      std::vector<ElementInfo> buttons;
      for (const ElementInfo& e : current->Elements(DocumentId{}, tag, detail)) {
        if (e.tagName == "BUTTON") buttons.push_back(e);
      }
      ASSERT_EQ(buttons.size(), 4u);
      EXPECT_EQ(buttons[0].name, "save");
      // A missing type attribute and an unknown one ("bogus") both read as "submit", the HTML
      // default.
      EXPECT_EQ(buttons[0].type, "submit");
      EXPECT_EQ(buttons[0].value, "1");
      EXPECT_EQ(buttons[0].formIndex, 0);
      EXPECT_EQ(buttons[0].formName, "e");
      EXPECT_EQ(buttons[0].formId, "edit");
      EXPECT_EQ(buttons[1].type, "button");
      EXPECT_EQ(buttons[2].type, "submit");
      EXPECT_EQ(buttons[3].id, "loose");
      EXPECT_EQ(buttons[3].type, "reset");
      EXPECT_EQ(buttons[3].formIndex, -1);
      // A button outside any form has form index -1 and an empty form id.
      EXPECT_EQ(buttons[3].formId, "");
    }
  }
  auto all = current->Elements(DocumentId{}, {}, ElementDetail::FormFields);
  EXPECT_EQ(Named(all, "e").id, "edit");
  auto inputs = current->Elements(DocumentId{}, "INPUT", ElementDetail::FormFields);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].id, "title");
  // An input with only an id reads an empty name.
  EXPECT_EQ(inputs[0].name, "");
}

TEST_F(ChromiumElementsTest, SubmitReachesThePage) {
  site.Serve("/keys",
             "<html><body><form name=f action=\"/got\"><input name=q id=q></form>"
             "<script>document.getElementById('q').focus();</script></body></html>");
  site.Serve("/got", "<html><body>got</body></html>");
  EXPECT_TRUE(Navigate(env, site.Url("/keys"), "", "", ""));
  // The page focuses the field from its own script. The test activates the browser for input and
  // focuses again before typing.
  current->ActivateForInput();
  auto inputs = current->Elements(DocumentId{}, "INPUT");
  ASSERT_EQ(inputs.size(), 1u);
  current->Focus(inputs[0].ref);
  current->SetValue(inputs[0].ref, "ab");
  EXPECT_EQ(current->Elements(DocumentId{}, "input").at(0).value, "ab");
  auto forms = current->Elements(DocumentId{}, "FORM");
  current->SubmitForm(forms.at(0).ref);
  WaitForBrowser(env);
  ASSERT_EQ(site.RequestsTo("/got").size(), 1u);
  // The form has no method, so it is a GET and the value travels in the query string.
  EXPECT_EQ(site.RequestsTo("/got")[0].target, "/got?q=ab");
}

TEST_F(ChromiumElementsTest, ElementOfAGoneDocumentIsAnError) {
  site.Serve("/one", "<html><body><a href=/two>x</a></body></html>");
  site.Serve("/two", "<html><body></body></html>");
  EXPECT_TRUE(Navigate(env, site.Url("/one"), "", "", ""));
  ElementRef link = current->Elements(DocumentId{}, "A").at(0).ref;
  EXPECT_TRUE(Navigate(env, site.Url("/two"), "", "", ""));
  // The ref belongs to the document of "/one"; once "/two" has loaded, using it throws.
  EXPECT_THROW(current->SetValue(link, "x"), Error);
  // A document id that names no document also throws, instead of returning an empty list.
  EXPECT_THROW(current->Elements(DocumentId{5}), Error);
}

}  // namespace
}  // namespace quorvel::testing
