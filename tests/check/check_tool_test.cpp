// Whole runs of quorvel-check with the real script engine on real files in a temporary HOME:
// the demo scenarios of all three kinds, broken scenarios, saved pages, the saved page of a
// form shown in the real browser, and the promise that a check makes no request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/base/text_utils.h"
#include "support/text_codec.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/program_home.h"
#include "tests/testing/test_site.h"

namespace quorvel {
namespace {

using nlohmann::json;
using quorvel::testing::ProcessOptions;
using quorvel::testing::ProcessResult;
using quorvel::testing::ProgramHome;
using quorvel::testing::TestSite;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kDemoFolder = std::string(QUORVEL_SOURCE_DIR) + "/examples/scenarios";

// A POST scenario whose body carries the message as it is, so its bytes are not ASCII.
const char kRawPostScenario[] = R"(
function MaxLength(translit) { return 150; }
function Request(phone, message, translit, login, password) { return "SITE/post"; }
function Referer() { return ""; }
function Header() { return "X-Test: 1\r\n\r\n"; }
function TypeRequest() { return "post"; }
function Data(phone, message, translit, login, password) { return "text=" + message; }
function ResultHTML(html) { return html.indexOf("Принято") >= 0 ? "OK" : "Отказ"; }
function Timeout(result) { return "soon"; }
)";

class CheckToolTest : public ::testing::Test {
 protected:
  CheckToolTest() { std::filesystem::create_directories(dir_.File("work")); }

  ProcessOptions Options() const {
    ProcessOptions options = dir_.Options();
    options.workingDirectory = dir_.File("work");
    // Whatever a check did, it could never start a browser through this.
    options.env["QUORVEL_BROWSER"] = dir_.File("browser.sh");
    return options;
  }

  ProcessResult Check(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_CHECK_BINARY);
    return testing::RunProcess(args, Options());
  }

  // Stores settings the way a user does: with quorvel's own switches.
  void Store(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_BINARY);
    args.insert(args.begin() + 1, "-Q");
    testing::RunProcess(args, Options());
  }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_.File("work/" + name);
    testing::WriteFileBytes(path, text);
    return path;
  }

  ProgramHome dir_;
};

TEST_F(CheckToolTest, DemoScenariosOfAllThreeKindsAreComplete) {
  Store({"-U", "ivan", "-P", "s3cret word"});
  struct Case {
    std::string scenario, kind;
    std::vector<std::string> expected;
  } cases[] = {
      {"demo_get",
       "GET",
       {"Request: GET http://127.0.0.1:8765/send?phone=79001234567&text=Privet%2C%20mir!",
        "    Referer: http://127.0.0.1:8765/\n", "Data        MISSING    not used by this kind"}},
      {"demo_post",
       "POST",
       {"Request: POST http://127.0.0.1:8765/send\n",
        "    Content-Type: application/x-www-form-urlencoded\n",
        "Body (39 bytes in windows-1251): \"phone=79001234567&text=Privet%2C%20mir!\"",
        "FormItems   MISSING    not used by this kind"}},
      {"demo_form",
       "FORM",
       {"Request: GET http://127.0.0.1:8765/form\n",
        "Form \"sms\", 5 items; SUBMIT \"5,click\": item 5 is clicked",
        "    1   INPUT     text      ^login$           \"<login>\"\n",
        "    2   INPUT     password  ^password$        \"<password>\"\n",
        "    4   TEXTAREA  textarea  ^text$            \"Privet, mir!\"\n",
        "    5   INPUT     submit    ^send$            (sends the form)\n",
        "The form is sent (if the page has it: --form-page FILE shows what it finds)",
        "Result: unknown until the form's page is given (--form-page FILE)"}},
  };
  for (const Case& c : cases) {
    ProcessResult run =
        Check({kDemoFolder + "/" + c.scenario + ".jss", "+79001234567", "Привет,", "мир!"});
    EXPECT_EQ(run.exitStatus, 0) << c.scenario << "\n" << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("Functions (" + c.kind + " requests):")) << c.scenario;
    EXPECT_THAT(run.out, HasSubstr("Complete for " + c.kind + " requests; 0 warning(s).\n"));
    EXPECT_THAT(run.out, HasSubstr("MaxLength: 160 with transliteration, 70 without (-T)"));
    EXPECT_THAT(run.out, HasSubstr("transliterated: \"Privet, mir!\""));
    EXPECT_THAT(run.out, HasSubstr("Timeout(200) -> \"5\": pause 300 ms"));
    for (const std::string& text : c.expected) EXPECT_THAT(run.out, HasSubstr(text)) << c.scenario;
    // The stored password is passed to the scenario but never printed.
    EXPECT_THAT(run.out, Not(HasSubstr("s3cret"))) << c.scenario;
    EXPECT_THAT(run.out, Not(HasSubstr("ivan"))) << c.scenario;
  }
}

TEST_F(CheckToolTest, ScenarioNameIsFoundInTheStoredFolderAndReportedAsJson) {
  Store({"-S", kDemoFolder});
  ProcessResult run = Check({"--json", "-T", "demo_post", "+7900", "Привет"});
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  json report = json::parse(run.out);
  EXPECT_EQ(report["scenario"]["path"], kDemoFolder + "/demo_post.jss");
  EXPECT_EQ(report["scenario"]["encoding"], "UTF-8");
  EXPECT_EQ(report["kind"], "POST");
  EXPECT_EQ(report["functions"]["Data"]["need"], "needed");
  EXPECT_EQ(report["functions"]["FormItems"]["defined"], false);
  const json& piece = report["pieces"].at(0);
  EXPECT_EQ(piece["piece"], "Привет");
  EXPECT_EQ(piece["request"]["method"], "POST");
  // Data gets the message as typed with -T; encodeURIComponent makes UTF-8 of it.
  EXPECT_EQ(piece["request"]["body"], "phone=7900&text=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82");
  EXPECT_EQ(piece["calls"].at(1)["function"], "Request");
  EXPECT_EQ(piece["calls"].at(1)["arguments"], json::parse(R"(["7900", "Привет", false, "", ""])"));
  EXPECT_EQ(piece["result"], 200);
  EXPECT_EQ(report["exitStatus"], 0);
}

TEST_F(CheckToolTest, LongMessageWithSplitShowsEveryPieceAndEveryBodyByte) {
  std::string path = Write("raw.jss", ReplaceAll(kRawPostScenario, "SITE", "http://127.0.0.1:9"));
  std::string message(150, 'a');
  ProcessResult run = Check({"-B", "-T", path, "+7900", message + "ЖЖ"});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Piece 2: \"1> ЖЖ\" (5 characters)"));
  // The body goes out as the program's Windows-1251 bytes.
  EXPECT_THAT(run.out, HasSubstr("Body (10 bytes in windows-1251): \"text=1> ЖЖ\"\n    bytes: 74 "
                                 "65 78 74 3d 31 3e 20 c6 c6\n"));
  EXPECT_THAT(run.out, HasSubstr("    X-Test: 1\n"));
  // The browser adds no Content-Type of its own to a body: the request carries only the
  // scenario's header line.
  EXPECT_THAT(run.out, HasSubstr("    X-Test: 1\n    User-Agent: "));
  EXPECT_THAT(run.out, Not(HasSubstr("Content-Type")));
  EXPECT_THAT(run.out, HasSubstr("Kind: POST (TypeRequest answered \"post\")"));
  EXPECT_THAT(run.out, HasSubstr("Timeout answered \"soon\", which is no whole number"));
}

TEST_F(CheckToolTest, TheBodyIsShownInTheCharsetItsHeadersDeclare) {
  std::string koi8 =
      Write("koi8.jss", ReplaceAll(ReplaceAll(kRawPostScenario, "SITE", "http://127.0.0.1:9"),
                                   "X-Test: 1", "Content-Type: text/plain; charset=koi8-r"));
  ProcessResult run = Check({"-T", koi8, "+7900", "Привет"});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Body (11 bytes in koi8-r): \"text=Привет\"\n"
                                 "    bytes: 74 65 78 74 3d f0 d2 c9 d7 c5 d4\n"));
  // A character the charset lacks: nothing would be sent, and the check says why.
  run = Check({"-T", koi8, "+7900", "Привет 😀"});
  EXPECT_THAT(run.out, HasSubstr("QUORVEL(397) The request body was not sent: it has the "
                                 "character \"😀\", which the charset \"koi8-r\""));
  EXPECT_THAT(run.out, Not(HasSubstr("Body (")));
}

TEST_F(CheckToolTest, BrokenScenariosAreProblemsWithTheirPlace) {
  struct Case {
    std::string name, text;
    std::vector<std::string> expected;
  } cases[] = {
      {"syntax.jss",
       "var a = 1;\n\nvar b = ;\nfunction Request() {}\n",
       {"syntax.jss:3: SyntaxError: Unexpected token `;'\n"}},
      {"toplevel.jss",
       "var a = 1;\nundefinedFunction();\n",
       {"toplevel.jss:2: ReferenceError: undefinedFunction is not defined\n"}},
      // quorvel's time limit for one run of script code holds in a check too.
      {"loop.jss",
       "var a = 1;\nwhile (a) {}\n",
       {"The script was stopped: it ran longer than its time limit of 10000 ms."}},
      {"missing.jss",
       "function Request() { return 'http://127.0.0.1:9/'; }\nfunction Referer() { return ''; }\n"
       "function Header() { return ''; }\nfunction TypeRequest() { return 'GET'; }\n"
       "var ResultHTML = 'OK';\n",
       {"ResultHTML is a string, not a function: quorvel counts every page as sent.",
        "Timeout is missing: quorvel shows a QUORVEL(307) box after every send",
        "quorvel shows: \"QUORVEL(307) ReferenceError: Timeout is not defined\\r\\n\""}},
      {"form.jss",
       "function Request() { return ''; }\nfunction Referer() { return ''; }\n"
       "function Header() { return ''; }\nfunction TypeRequest() { return 'Form'; }\n"
       "function FormItems() { return 'FORM=sms,3\\r\\n1=INPUT,text,(phone,1\\r\\n"
       "2=INPUT text\\r\\n4=INPUT,submit,send,\\r\\nSUBMIT=4,click'; }\n"
       "function ResultHTML(html) { return 'OK'; }\nfunction Timeout(r) { return 0; }\n",
       {"Request: none; the form is taken from the page already shown",
        "the name pattern \"(phone\" is not a valid regular expression",
        "Item 2 is not \"tag,type,name pattern,value\"",
        "The FORM line counts 3 items, so item line(s) 4 are never read.",
        "there is no line for item(s) 3.", "The SUBMIT line names item 4, but the items are 1 to 3",
        "The form is NOT sent: the send ends with result -1", "Timeout(-1) -> 0"}},
  };
  for (const Case& c : cases) {
    Write(c.name, c.text);
    ProcessResult run = Check({c.name});
    EXPECT_EQ(run.exitStatus, 1) << c.name << "\n" << run.out << run.err;
    for (const std::string& text : c.expected) EXPECT_THAT(run.out, HasSubstr(text)) << c.name;
  }
}

TEST_F(CheckToolTest, SavedPagesAreJudgedAsQuorvelReadsThem) {
  // A page in Windows-1251, as such a site serves it: one byte for each Cyrillic letter, so the
  // size the tool reports is that of these bytes, not of the UTF-8 text they came from.
  const std::string failure = Utf8ToCp1251Lossy(
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=windows-1251\"></head>\n<p id=\"status\" "
      "class=\"error\">Неверный номер</p>");
  Write("failure.html", failure);
  Write("accepted.html", "\xEF\xBB\xBF<p id=\"status\" class=\"ok\">SMS accepted</p>");
  // The first page fails the send: quorvel reports it and sends no further piece.
  ProcessResult run = Check({"-B", "--page", "failure.html", "--page=accepted.html",
                             kDemoFolder + "/demo_get.jss", "+7900", std::string(200, 'x')});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Page: failure.html (" + std::to_string(failure.size()) +
                                 " bytes, windows-1251, from its <meta>)"));
  EXPECT_THAT(run.out, HasSubstr("Verdict: \"Неверный номер\": not sent; quorvel reports "
                                 "\"Ошибка отправки сообщения!\\r\\nНеверный номер\""));
  EXPECT_THAT(run.out, HasSubstr("Timeout(0) -> \"0\": no pause"));
  EXPECT_THAT(run.out, Not(HasSubstr("Piece 2")));
  EXPECT_THAT(run.out, HasSubstr("1 saved page(s) were not used"));

  run = Check({"--page", "accepted.html", kDemoFolder + "/demo_get.jss"});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("utf-8, from its byte-order mark"));
  EXPECT_THAT(run.out, HasSubstr("Verdict: \"OK\": sent"));
  EXPECT_THAT(run.out, HasSubstr("Result: 200 (sent)"));

  // A verdict that needs a picture code cannot be had in a check: the scenario is told why, and
  // quorvel would count such a page as sent.
  Write("code.jss",
        "function Request() { return 'http://127.0.0.1:9/'; }\n"
        "function Referer() { return ''; }\nfunction Header() { return ''; }\n"
        "function TypeRequest() { return 'GET'; }\n"
        "function ResultHTML(html) { return root.Code('http://x', 'img'); }\n"
        "function Timeout(r) { return 0; }\n");
  run = Check({"--page", "accepted.html", "code.jss"});
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("ResultHTML failed: code.jss:5: Error: no picture codes in a "
                                 "check. quorvel counts the page as sent."));
}

TEST_F(CheckToolTest, GlobalsTheReloadWipesAreWarnedAbout) {
  Write("state.jss",
        "var kept;\nvar wiped = '';\n"
        "function Request(p, m) { kept = 'k-' + p; wiped = 'w-' + p; return 'http://127.0.0.1:9/'; "
        "}\n"
        "function Referer() { return ''; }\nfunction Header() { return ''; }\n"
        "function TypeRequest() { return 'GET'; }\n"
        "function ResultHTML(html) { return wiped ? 'OK' : 'lost'; }\n"
        "function Timeout(r) { return 0; }\n");
  ProcessResult run = Check({"state.jss", "+7900", "hi"});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("The request stores the global \"wiped\" (\"w-7900\"), but the "
                                 "file's top-level statements set it again"));
  EXPECT_THAT(run.out, Not(HasSubstr("\"kept\"")));
}

TEST_F(CheckToolTest, WrongCommandLinesEndWithStatusTwo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--page"}, {"--frobnicate", "demo"}, {"demo", "+7900", "="}}) {
    ProcessResult run = Check(args);
    EXPECT_EQ(run.exitStatus, 2) << ::testing::PrintToString(args);
    EXPECT_THAT(run.err, HasSubstr("Usage: quorvel-check"));
  }
  ProcessResult run = Check({"no_such_scenario"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_THAT(run.out,
              HasSubstr("Отсутствует файл скрипта: " + dir_.File("work/no_such_scenario.jss")));
}

// The scenarios point at a live local site and at a browser that would leave a mark: the check
// must reach neither, whatever kind of request the scenario makes and even when it asks root
// for a picture code.
TEST_F(CheckToolTest, StartsNoBrowserAndMakesNoRequest) {
  TestSite site;
  site.Serve("/form", "<form name=sms><input name=phone><input type=submit name=send></form>");
  site.Serve("/send", "SMS accepted");
  site.Serve("/captcha", "<img src=/c.png>");
  std::string marker = dir_.File("browser-started");
  testing::WriteFileBytes(dir_.File("browser.sh"),
                          "#!/bin/sh\ntouch '" + marker + "'\nexec sleep 30\n");
  chmod(dir_.File("browser.sh").c_str(), 0755);

  const std::string common =
      "function Referer() { return 'SITE/'; }\nfunction Header() { return ''; }\n"
      "function ResultHTML(html) { root.Code('SITE', '<img src=(/c.png)>'); return 'OK'; }\n"
      "function Timeout(r) { return 0; }\n";
  const std::pair<std::string, std::string> scenarios[] = {
      {"get.jss",
       "function Request(p) { return 'SITE/send?p=' + p; }\n"
       "function TypeRequest() { return 'GET'; }\n"},
      {"post.jss",
       "function Request(p) { return 'SITE/send'; }\n"
       "function TypeRequest() { return 'POST'; }\n"
       "function Data(p, m) { return 'text=' + m; }\n"},
      {"form.jss",
       "function Request(p) { return 'SITE/form'; }\n"
       "function TypeRequest() { return 'FORM'; }\n"
       "function FormItems(p) { root.Code('SITE', 'x'); return 'FORM=sms,2\\r\\n"
       "1=INPUT,text,phone,' + p + '\\r\\n2=INPUT,submit,send,\\r\\nSUBMIT=2,click'; }\n"},
  };
  Write("page.html", "SMS accepted");
  for (const auto& [name, text] : scenarios) {
    // The form's result is unknown without its page; the run goes on to every piece as for a
    // form that was sent.

    Write(name, ReplaceAll(text + common, "SITE", site.Url("")));
    ProcessResult run = Check({"-B", "--page", "page.html", name, "+7900", std::string(400, 'x')});
    EXPECT_THAT(run.out, HasSubstr("no picture codes in a check")) << name;
    EXPECT_THAT(run.out, HasSubstr(site.Url("/"))) << name;
  }
  EXPECT_TRUE(site.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A saved page of today's markup: three forms without a name (the third known by its id), a
// button without a type, a button element that sends its own name, an input without a name, and
// resources, a fetch, a web socket and form actions that all point at a live local site.
const char kSavedFormPage[] = R"(<html><head><script src="SITE/app.js"></script></head><body>
<img src="SITE/logo.png"><a href="SITE/help">Help</a>
<form action="SITE/search"><input name=q value=old></form>
<form action="SITE/tools"><input name=tool><button name=go value=1>Go</button></form>
<form id="edit" method="post" action="SITE/save">
<input type=hidden name=id value=7>
<input type=text name=title>
<textarea name=body></textarea>
<input type=text placeholder="no name">
<button type=button name=preview>Preview</button>
<button type=submit name="do[save]" value="Save">Save</button>
</form>
<script>fetch('SITE/ping'); try { new WebSocket('WS/ws'); } catch (e) {}</script>
</body></html>)";

// A FORM scenario whose FormItems answer is ITEMS; it loads nothing before the form.
const char kSavedFormScenario[] = R"(
function Request() { return ''; }
function Referer() { return ''; }
function Header() { return ''; }
function TypeRequest() { return 'FORM'; }
function FormItems(p, m) { return 'ITEMS'.replace('MESSAGE', m); }
function ResultHTML(html) { return 'OK'; }
function Timeout(r) { return 0; }
)";

class FormPageTest : public CheckToolTest {
 protected:
  FormPageTest() {
    Write("form.html", ReplaceAll(ReplaceAll(kSavedFormPage, "SITE", site_.Url("")), "WS",
                                  "ws://127.0.0.1:" + std::to_string(site_.Port())));
  }
  void TearDown() override {
    // The saved copy reached nothing: no resource, fetch, web socket or form submission.
    EXPECT_TRUE(site_.Requests().empty()) << site_.Requests().front().target;
    dir_.ExpectNoBrowserLeft();
  }

  // Checks a scenario with these item lines (CR LF between them) against the saved page.
  ProcessResult CheckForm(const std::string& name, const std::string& items,
                          std::vector<std::string> extra = {}) {
    Write(name, ReplaceAll(kSavedFormScenario, "ITEMS", items));
    std::vector<std::string> args = {"--form-page", "form.html"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {name, "+7900", "Hello"});
    args.insert(args.begin(), QUORVEL_CHECK_BINARY);
    ProcessOptions options = Options();
    // The real browser shows the form's page.
    options.env.erase("QUORVEL_BROWSER");
    return testing::RunProcess(args, options);
  }

  TestSite site_;
};

TEST_F(FormPageTest, ShowsTheFormEachItemsElementAndTheFieldsASendCarries) {
  const std::string forms =
      "    forms of the page: #1 (no name, no id), #2 (no name, no id), #3 (no name, id "
      "\"edit\")\n";
  const std::string editItems =
      "1=INPUT,text,^title$,MESSAGE\\r\\n2=TEXTAREA,textarea,^body$,Text\\r\\n"
      "3=INPUT,text,^$,unnamed\\r\\n4=BUTTON,submit,^do\\\\[save\\\\]$,\\r\\n";
  struct Case {
    std::string name, items;
    int exitStatus;
    std::vector<std::string> expected;
  } cases[] = {
      // The form by its id; the button element sends its own name and value, the input
      // without a name is set but sends nothing.
      {"by_id.jss",
       "FORM=edit,4\\r\\n" + editItems + "SUBMIT=4,click",
       0,
       {forms, "    the FORM line finds form #3 (no name, id \"edit\") by its id\n",
        "    item 1  INPUT text \"^title$\": INPUT text \"title\"\n",
        "    item 2  TEXTAREA textarea \"^body$\": TEXTAREA textarea \"body\"\n",
        "    item 3  INPUT text \"^$\": INPUT text \"\"\n",
        std::string("    sent by item 4 (BUTTON submit \"^do\\[save\\]$\", click): ") +
            "a click on BUTTON submit \"do[save]\"\n",
        std::string("    the send carries, in order:\n      id = \"7\"\n      title = \"Hello\"\n  "
                    "    body = ") +
            "\"Text\"\n      do[save] = \"Save\"\n",
        "The form is sent\n", "Result: 200 (sent)"}},
      // The same form by its place; the form's own submit sends no button.
      {"by_place.jss",
       "FORM=#3,4\\r\\n" + editItems + "SUBMIT=4,submit",
       0,
       {"the FORM line finds form #3 (no name, id \"edit\") by its position\n",
        std::string("sent by item 4 (BUTTON submit \"^do\\[save\\]$\", submit): the form's own "
                    "submit, at ") +
            "BUTTON button \"preview\"\n",
        std::string("    the send carries, in order:\n      id = \"7\"\n      title = \"Hello\"\n  "
                    "    body = ") +
            "\"Text\"\n  Verdict"}},
      // A button without a type is a submit button.
      {"untyped_button.jss",
       "FORM=#2,2\\r\\n1=INPUT,text,^tool$,hammer\\r\\n2=BUTTON,submit,^go$,\\r\\nSUBMIT=2,click",
       0,
       {"the FORM line finds form #2 (no name, no id) by its position\n",
        "sent by item 2 (BUTTON submit \"^go$\", click): a click on BUTTON submit \"go\"\n",
        "    the send carries, in order:\n      tool = \"hammer\"\n      go = \"1\"\n"}},
      // A link sends none of the form's fields.
      {"link.jss",
       "FORM=edit,2\\r\\n1=INPUT,text,^title$,x\\r\\n2=A,,help,\\r\\nSUBMIT=2,click",
       0,
       {std::string("    sent by item 2 (A \"help\", link): a click on the link A \"\"\n") +
        "    a link sends none of the form's fields\n"}},
      // A check box the page lacks: the send goes on, and the check says so.
      {"missing_item.jss",
       std::string(
           "FORM=edit,2\\r\\n1=INPUT,checkbox,^agree$,yes\\r\\n2=BUTTON,submit,^do,\\r\\n") +
           "SUBMIT=2,click",
       1,
       {"    item 1  INPUT checkbox \"^agree$\": matches nothing\n",
        std::string("the form page form.html: Item 1 (INPUT, type \"checkbox\", name pattern "
                    "\"^agree$\") ") +
            "matches no element of the form.",
        "      do[save] = \"Save\"\n"}},
      // No such form: the forms the page has, and the reason the send gives.
      {"no_form.jss",
       "FORM=sms,1\\r\\n1=INPUT,submit,^send$,\\r\\nSUBMIT=1,click",
       1,
       {forms,
        std::string("    the FORM line finds no form: QUORVEL(633) The page has no form named "
                    "\"sms\" or with ") +
            std::string("that id; it has 3 forms: #1 (no name, no id), #2 (no name, no id), #3 (no "
                        "name, id ") +
            "\"edit\").\n",
        "The form is NOT sent", "Result: -1 (no page judged)"}},
      // Nothing in the form sends it.
      {"no_sender.jss",
       "FORM=edit,1\\r\\n1=INPUT,submit,^send$,\\r\\nSUBMIT=1,click",
       1,
       {"    sent by item 1 (INPUT submit \"^send$\", click): nothing\n",
        std::string("    NOT sent: QUORVEL(637) Item 1, which sends the form (INPUT, type "
                    "\"submit\", name ") +
            "pattern \"^send$\"), matches no INPUT"}},
  };
  for (const Case& c : cases) {
    ProcessResult run = CheckForm(c.name, c.items);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.name << "\n" << run.out << run.err;
    for (const std::string& text : c.expected) EXPECT_THAT(run.out, HasSubstr(text)) << c.name;
  }
}

TEST_F(FormPageTest, JsonGivesTheFormsItemsSenderAndFields) {
  ProcessResult run = CheckForm(
      "json.jss",
      "FORM=edit,3\\r\\n1=INPUT,text,^title$,MESSAGE\\r\\n2=INPUT,checkbox,^agree$,yes\\r\\n"
      "3=BUTTON,submit,^do,\\r\\nSUBMIT=3,click",
      {"--json"});
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  json report = json::parse(run.out);
  const json& page = report["pieces"].at(0)["formPage"];
  EXPECT_EQ(page["file"], "form.html");
  EXPECT_EQ(page["forms"], json::parse(R"([{"position": 1, "name": "", "id": ""},
      {"position": 2, "name": "", "id": ""}, {"position": 3, "name": "", "id": "edit"}])"));
  EXPECT_EQ(page["form"],
            json::parse(R"({"position": 3, "name": "", "id": "edit", "foundBy": "id"})"));
  EXPECT_EQ(page["items"], json::parse(R"([
      {"number": 1, "tag": "INPUT", "type": "text", "namePattern": "^title$",
       "matches": [{"tag": "INPUT", "type": "text", "name": "title", "id": ""}]},
      {"number": 2, "tag": "INPUT", "type": "checkbox", "namePattern": "^agree$",
       "matches": []}])"));
  EXPECT_EQ(page["sentBy"],
            json::parse(R"({"tag": "BUTTON", "type": "submit", "name": "do[save]", "id": ""})"));
  EXPECT_EQ(page["sendingItem"]["number"], 3);
  EXPECT_EQ(page["method"], "click");
  EXPECT_EQ(page["fields"], json::parse(R"([{"name": "id", "value": "7", "file": false},
      {"name": "title", "value": "Hello", "file": false},
      {"name": "body", "value": "", "file": false},
      {"name": "do[save]", "value": "Save", "file": false}])"));
  EXPECT_EQ(report["pieces"].at(0)["result"], 200);
  EXPECT_EQ(report["pieces"].at(0)["resultUnknown"], false);
  EXPECT_EQ(report["exitStatus"], 1);
}

TEST_F(CheckToolTest, AFormPageThatCannotBeReadIsAProblem) {
  ProcessResult run = Check({"--form-page", "missing.html", kDemoFolder + "/demo_form.jss"});
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("  Form page: missing.html\n    cannot be shown: no such file"));
  EXPECT_THAT(run.out, HasSubstr("The form is NOT sent"));
  // A scenario that fills in no form has no use for the form page.
  run = Check({"--form-page", "missing.html", kDemoFolder + "/demo_get.jss"});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("The form page missing.html was not used"));
}

TEST_F(CheckToolTest, WithoutTheFormPageAFormsResultIsUnknown) {
  ProcessResult run = Check({"--json", kDemoFolder + "/demo_form.jss"});
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  json report = json::parse(run.out);
  EXPECT_EQ(report["pieces"].at(0)["result"], nullptr);
  EXPECT_EQ(report["pieces"].at(0)["resultUnknown"], true);
  EXPECT_FALSE(report["pieces"].at(0).contains("formPage"));
}

}  // namespace
}  // namespace quorvel
