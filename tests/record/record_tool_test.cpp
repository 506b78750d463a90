// The recorder as a person uses it: a browser window under a display of the test's own, real
// clicks, typing and Enter in it, and the recorded scenario then sent for real through quorvel
// to the same local site with another phone and message.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testing/process_runner.h"
#include "tests/testing/program_home.h"
#include "tests/testing/test_site.h"
#include "tests/testing/xvfb.h"

namespace quorvel::testing {
namespace {

// Passed to pages served as UTF-8; the first test serves its form without it, and that test's own
// comment gives its page as Windows-1251.
constexpr char kUtf8[] = "text/html; charset=utf-8";
// The answer to every POST to /send and also the /done page. The element with id done is what each
// steps file's final "wait #done" waits for, and its paragraph is the success text the scenarios
// are checked to hold.
constexpr char kAnswer[] =
    "<html><body><h1>SMS</h1><p id=done>Сообщение отправлено</p></body></html>";

// Each test gets a display, a local site and a folder of its own; Record points the recorder's
// window at the display, its address at the site and its output at the folder.
class RecordToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp stops the test before any step runs when there is no display to open a
    // window on.
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    // Every form here posts to /send or reaches kAnswer another way, so the handler is set once.
    // It ignores the body; the tests read bodies back through RequestsTo instead.
    site_.Handle("/send", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kAnswer, kUtf8);
    });
  }

  // Neither the recorder's window nor the check's browser outlives its program.
  void TearDown() override { home_.ExpectNoBrowserLeft(); }

  // Runs the recorder on a page of the site with the person's steps.
  ProcessResult Record(const std::string& path, const std::string& steps,
                       std::vector<std::string> extra = {}, const std::string& typed = "") {
    // The steps go into the program's folder and are named to the recorder through the environment
    // below; WrittenFiles skips this file so it never counts as the recorder's output.
    WriteFileBytes(home_.File("steps.txt"), steps);
    ProcessOptions options = home_.Options();
    // The window opens on this test's Xvfb, not on any display of the machine.
    options.env["DISPLAY"] = xvfb_.display();
    options.env["QUORVEL_RECORD_TEST_ACTIONS"] = home_.File("steps.txt");
    // Fed to the recorder's standard input, for what it asks in the terminal; empty unless a test
    // passes text.
    options.input = typed;
    // The output is always site.jss in the folder, which Read("site.jss") and the "-J site"
    // arguments of Send rely on.
    std::vector<std::string> argv = {QUORVEL_RECORD_BINARY, "-o", home_.File("site.jss")};
    // Extra options go before the address, so the address stays the last argument.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(site_.Url(path));
    return RunProcess(argv, options);
  }

  // Sends through quorvel with the recorded scenarios.
  ProcessResult Send(std::vector<std::string> args) {
    // quorvel gets the same folder options as the recorder, so -J finds the scenarios the recorder
    // wrote there; no DISPLAY is added here.
    args.insert(args.begin(), QUORVEL_BINARY);
    return RunProcess(args, home_.Options());
  }

  std::string Read(const std::string& name) { return ReadFileBytes(home_.File(name)); }

  // Every file the recorder left in the folder, with its bytes.
  std::vector<std::pair<std::string, std::string>> WrittenFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    // Only the top level of the folder is listed; nested folders are not read.
    for (const auto& entry : std::filesystem::directory_iterator(home_.path())) {
      // Record writes steps.txt itself, so leaving it out makes an empty result mean the recorder
      // wrote nothing.
      if (entry.is_regular_file() && entry.path().filename() != "steps.txt")
        files.emplace_back(entry.path().filename(), ReadFileBytes(entry.path()));
    }
    return files;
  }

  // Declared first, so the display is up before the site and folder are built, and it is torn down
  // after them.
  Xvfb xvfb_;
  TestSite site_;
  ProgramHome home_;
};

// The site's page is in Windows-1251, as most operators' pages are: the message is typed and
// sent in Cyrillic, and the kept copy of the page still serves the check.
TEST_F(RecordToolTest, NamedFormClickedThenSentWithAnotherPhoneAndMessage) {
  // Served without kUtf8: the Cyrillic message must reach the site in the page's own encoding, as
  // the POST body below shows.
  site_.Serve("/form",
              "<html><body><h1>SMS</h1><form name=sms action=/send method=post>"
              "<input type=hidden name=token value=t1>"
              "<input name=phone><textarea name=text maxlength=70></textarea>"
              "<input type=submit name=go value=Send></form></body></html>");
  // The steps drive the window: clicks by selector, typing into the focused field, and waits until
  // a selector appears. The flags give the phone and message so the recorder can tell which typed
  // value is which.
  ProcessResult recorded = Record("/form",
                                  "click [name=phone]\ntype 79001112233\nclick [name=text]\n"
                                  "type Привет всем\nclick [name=go]\nwait #done\n",
                                  {"--phone", "+79001112233", "--message", "Привет всем"});
  // Output and errors are printed on failure, so a broken recording can be read from the log.
  ASSERT_EQ(recorded.exitStatus, 0) << recorded.out << recorded.err;
  std::string scenario = Read("site.jss");
  // The form is named by its name attribute, which the terminal reports below as "by its name".
  EXPECT_NE(scenario.find("FORM=sms,3"), std::string::npos) << scenario;
  // The message item is written through OneLine(message), not as the recorded text, so a different
  // message can be sent later.
  EXPECT_NE(scenario.find("OneLine(message)"), std::string::npos) << scenario;
  // Taken from maxlength=70 on the textarea.
  EXPECT_NE(scenario.find("return 70;"), std::string::npos);
  // The answer page's text is carried into the scenario.
  EXPECT_NE(scenario.find("Сообщение отправлено"), std::string::npos);
  EXPECT_NE(recorded.out.find("0 warning(s)"), std::string::npos) << recorded.out;
  EXPECT_NE(recorded.out.find("by its name"), std::string::npos) << recorded.out;
  // The kept copy of the page holds the hidden token t1, and it must be readable by its owner
  // only: 0600.
  struct stat page {};
  ASSERT_EQ(stat(home_.File("site.form.html").c_str(), &page), 0);
  EXPECT_EQ(page.st_mode & 0777, 0600u);
  // The window asked for the page with the program's user agent, as quorvel will.
  ASSERT_FALSE(site_.RequestsTo("/form").empty());
  // The first request is the window's own load of the page, made before any step ran.
  EXPECT_EQ(site_.RequestsTo("/form")[0].Header("User-Agent"),
            "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)");

  // Requests from the recording are dropped, so the checks below see only quorvel's send.
  site_.ClearRequests();
  // The phone and message differ from the recorded ones, so finding them in the body shows that
  // the scenario uses its arguments.
  ProcessResult sent = Send({"-T", "-J", "site", "+79005556677", "Пока"});
  // 200 is the exit status these tests expect from a send that reached the site.
  EXPECT_EQ(sent.exitStatus, 200) << sent.out << sent.err;
  std::vector<RecordedRequest> posts = site_.RequestsTo("/send");
  ASSERT_EQ(posts.size(), 1u);
  // The hidden token comes from the page as fetched. The phone has no plus because it was typed
  // without one, and the message is percent-encoded in the page's single-byte encoding, not in
  // UTF-8.
  EXPECT_EQ(posts[0].body, "token=t1&phone=79005556677&text=%CF%EE%EA%E0&go=Send");
  EXPECT_EQ(posts[0].Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)");
}

// The first form on the page is a search form with no name or id. The recorder must pick the
// second form, the one that carried the phone, and can name it only by its id f1.
TEST_F(RecordToolTest, FormWithOnlyAnIdAndANamedButton) {
  site_.Serve("/form",
              "<html><body><form action=/search><input name=q></form>"
              "<form id=f1 action=/send method=post><input name=to>"
              "<input name=body><input type=file name=pic><button name=send value=yes>Send</button>"
              "</form></body></html>",
              kUtf8);
  // --success gives the verdict text at once, so nothing is asked in the terminal.
  ProcessResult recorded = Record(
      "/form",
      "click [name=to]\ntype 79001112233\nclick [name=body]\ntype Hi\nclick button\nwait #done\n",
      {"--phone", "79001112233", "--message", "Hi", "--success", "Сообщение отправлено"});
  ASSERT_EQ(recorded.exitStatus, 0) << recorded.out << recorded.err;
  EXPECT_NE(Read("site.jss").find("FORM=f1,3"), std::string::npos) << Read("site.jss");
  // A file cannot be recorded: the terminal and the scenario say what to write by hand.
  EXPECT_NE(recorded.out.find("Write by hand: site.jss: the file input \"pic\""), std::string::npos)
      << recorded.out;
  // The same note lands in the scenario as a comment.
  EXPECT_NE(Read("site.jss").find("// Not recorded: the file input \"pic\""), std::string::npos);
  site_.ClearRequests();
  ProcessResult sent = Send({"-J", "site", "79005556677", "Yo"});
  EXPECT_EQ(sent.exitStatus, 200) << sent.out << sent.err;
  std::vector<RecordedRequest> posts = site_.RequestsTo("/send");
  ASSERT_EQ(posts.size(), 1u);
  // The file field still goes out, empty, and the button's name and value close the body.
  EXPECT_EQ(posts[0].body, "to=79005556677&body=Yo&pic=&send=yes");
}

// Two forms are sent in one recording: the login form becomes site_1.jss and the SMS form becomes
// site.jss.
TEST_F(RecordToolTest, LoginPageThenSmsPageAndNoPasswordInAnyFile) {
  site_.Serve("/login",
              "<html><body><form name=auth action=/enter method=post><input name=user>"
              "<input type=password name=pw><input type=submit value=Enter></form></body></html>",
              kUtf8);
  // Sets a session cookie and redirects, so the second scenario works only if quorvel keeps the
  // cookie between the two.
  site_.Handle("/enter", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "session=ok; Path=/");
    response.set_redirect("/sms");
  });
  site_.Serve("/sms",
              "<html><body><form name=sms action=/send method=post><input name=phone>"
              "<input name=text><input type=submit name=go value=Send></form></body></html>",
              kUtf8);
  // --login and --password tell the recorder which typed values belong to the account, so it can
  // write them as parameters rather than as text.
  ProcessResult recorded =
      Record("/login",
             "click [name=user]\ntype alice\nclick [name=pw]\ntype s3cret-word\nclick "
             "[type=submit]\nwait [name=phone]\nclick [name=phone]\ntype 79001112233\n"
             "click [name=text]\ntype Hello\nclick [name=go]\nwait #done\n",
             {"--phone", "79001112233", "--message", "Hello", "--login", "alice", "--password",
              "s3cret-word"});
  ASSERT_EQ(recorded.exitStatus, 0) << recorded.out << recorded.err;
  // The terminal shows the order in which quorvel must run the two scenarios.
  EXPECT_NE(recorded.out.find("-J site_1 -J site"), std::string::npos) << recorded.out;
  // The password is looked for in every file the recorder left, the kept page copies included, and
  // then in the terminal output.
  for (const auto& [name, bytes] : WrittenFiles()) {
    EXPECT_EQ(bytes.find("s3cret-word"), std::string::npos) << name;
  }
  EXPECT_EQ(recorded.out.find("s3cret-word"), std::string::npos);

  site_.ClearRequests();
  // These credentials differ from the recorded ones, so the login body shows that they come from
  // -U and -P.
  ProcessResult sent =
      Send({"-U", "bob", "-P", "other-pass", "-J", "site_1", "-J", "site", "79005556677", "Bye"});
  EXPECT_EQ(sent.exitStatus, 200) << sent.out << sent.err;
  std::vector<RecordedRequest> logins = site_.RequestsTo("/enter");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].body, "user=bob&pw=other-pass");
  std::vector<RecordedRequest> posts = site_.RequestsTo("/send");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "phone=79005556677&text=Bye&go=Send");
  // The cookie set at /enter reaches the send, so both -J scenarios run in one session.
  EXPECT_NE(posts[0].Header("Cookie").find("session=ok"), std::string::npos);
}

// The form is sent by Enter in the text field rather than by a click, and no --success is given.
TEST_F(RecordToolTest, FormSentWithEnter) {
  site_.Serve("/form",
              "<html><body><form name=quick action=/send method=post><input name=phone>"
              "<input name=text><input type=submit value=Send></form></body></html>",
              kUtf8);
  // The last argument is the terminal input; its "2" picks the second offered answer line as the
  // verdict.
  ProcessResult recorded = Record(
      "/form",
      "click [name=phone]\ntype 79001112233\nclick [name=text]\ntype Hi\nenter\nwait #done\n",
      {"--phone", "79001112233", "--message", "Hi"}, "\n2\n");
  ASSERT_EQ(recorded.exitStatus, 0) << recorded.out << recorded.err;
  // A send by Enter is written as the submit kind of sending, not as a click on a button.
  EXPECT_NE(Read("site.jss").find(",submit\""), std::string::npos) << Read("site.jss");
  // The answer's new lines are offered, and the second one is picked by its number.
  EXPECT_NE(recorded.out.find("  1) SMS\n  2) Сообщение отправлено\n"), std::string::npos)
      << recorded.out;
  // The picked line becomes an indexOf check on the answer.
  EXPECT_NE(Read("site.jss").find("indexOf(\"Сообщение отправлено\")"), std::string::npos);
  site_.ClearRequests();
  ProcessResult sent = Send({"-J", "site", "79005556677", "Yo"});
  EXPECT_EQ(sent.exitStatus, 200) << sent.out << sent.err;
  std::vector<RecordedRequest> posts = site_.RequestsTo("/send");
  ASSERT_EQ(posts.size(), 1u);
  // The submit button has no name, so it adds nothing to the body.
  EXPECT_EQ(posts[0].body, "phone=79005556677&text=Yo");
}

// The form is the second of three with no name or id, so only its place can name it.
TEST_F(RecordToolTest, SecondOfThreeUnnamedFormsWithChoicesAndAnAnswerAfterARedirect) {
  site_.Serve("/form",
              "<html><body><form action=/a><input name=q></form>"
              "<form action=/post method=post><input name=phone>"
              "<select name=net><option value=a>A<option value=b>B<option value=c>C</select>"
              "<input type=checkbox name=flash id=flash>"
              "<input type=radio name=kind value=1 checked><input type=radio name=kind value=2 "
              "id=kind2><textarea name=text maxlength=120></textarea>"
              "<input type=submit value=Go></form>"
              "<form action=/c><input name=r></form></body></html>",
              kUtf8);
  // The 303 sends the browser on to /done, so the answer is read after a redirect.
  site_.Handle("/post", [](const httplib::Request&, httplib::Response& response) {
    response.status = 303;
    response.set_header("Location", "/done");
  });
  site_.Serve("/done", kAnswer, kUtf8);
  // tab moves from the phone to the select, and down changes it to its second option, b. The two
  // clicks check the box and pick the second radio.
  ProcessResult recorded = Record("/form",
                                  "click [name=phone]\ntype 79001112233\ntab\ndown\n"
                                  "click #flash\nclick #kind2\nclick [name=text]\ntype Hi\n"
                                  "click [type=submit]\nwait #done\n",
                                  {"--phone", "79001112233", "--message", "Hi"});
  ASSERT_EQ(recorded.exitStatus, 0) << recorded.out << recorded.err;
  std::string scenario = Read("site.jss");
  // #2 is the form's place among the page's forms. The 6 is three more than in the plain forms:
  // the select, the checkbox and the radio add one item each.
  EXPECT_NE(scenario.find("FORM=#2,6"), std::string::npos) << scenario;
  EXPECT_NE(scenario.find("return 120;"), std::string::npos);
  site_.ClearRequests();
  ProcessResult sent = Send({"-J", "site", "79005556677", "Yo"});
  EXPECT_EQ(sent.exitStatus, 200) << sent.out << sent.err;
  std::vector<RecordedRequest> posts = site_.RequestsTo("/post");
  ASSERT_EQ(posts.size(), 1u);
  // The recorded choices are replayed: net=b, the box on, and radio value 2 instead of the page's
  // checked 1.
  EXPECT_EQ(posts[0].body, "phone=79005556677&net=b&flash=on&kind=2&text=Yo");
}

// The form opens in a window of its own: the recorder follows the person there.
TEST_F(RecordToolTest, FormInAPopUpWindow) {
  // target=_blank opens the form in a new window; the steps then wait there for the phone field.
  site_.Serve("/start", "<html><body><a id=open href=/form target=_blank>SMS</a></body></html>",
              kUtf8);
  site_.Serve("/form",
              "<html><body><form name=sms action=/send method=post><input name=phone>"
              "<input name=text><input type=submit name=go value=Send></form></body></html>",
              kUtf8);
  ProcessResult recorded = Record("/start",
                                  "click #open\nwait [name=phone]\nclick [name=phone]\n"
                                  "type 79001112233\nclick [name=text]\ntype Hi\nclick "
                                  "[name=go]\nwait #done\n",
                                  {"--phone", "79001112233", "--message", "Hi"});
  ASSERT_EQ(recorded.exitStatus, 0) << recorded.out << recorded.err;
  // The scenario holds the address of the pop-up's page, not of the start page.
  EXPECT_NE(Read("site.jss").find(site_.Url("/form")), std::string::npos) << Read("site.jss");
  site_.ClearRequests();
  ProcessResult sent = Send({"-J", "site", "79005556677", "Yo"});
  EXPECT_EQ(sent.exitStatus, 200) << sent.out << sent.err;
  std::vector<RecordedRequest> posts = site_.RequestsTo("/send");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "phone=79005556677&text=Yo&go=Send");
}

TEST_F(RecordToolTest, BadInputWritesNothing) {
  // The form has no action and is never sent in these runs.
  site_.Serve("/form", "<html><body><form name=sms><input name=phone></form></body></html>", kUtf8);
  // Enter in the terminal before any form was sent.
  ProcessResult early = Record("/form", "");
  EXPECT_EQ(early.exitStatus, 1);
  EXPECT_NE(early.err.find("no form was sent"), std::string::npos) << early.err;
  // An address that does not load.
  ProcessResult missing = Record("/nowhere", "");
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.err.find("does not load"), std::string::npos) << missing.err;
  // Neither failing run left a file. This is checked before the step below writes site.jss itself.
  EXPECT_TRUE(WrittenFiles().empty());
  // No display: the variables it looked for are named.
  ProcessOptions options = home_.Options();
  ProcessResult headless = RunProcess({QUORVEL_RECORD_BINARY, site_.Url("/form")}, options);
  EXPECT_EQ(headless.exitStatus, 1);
  EXPECT_NE(headless.err.find("DISPLAY"), std::string::npos) << headless.err;
  // An existing scenario file is kept without --force.
  WriteFileBytes(home_.File("site.jss"), "mine");
  ProcessResult existing = Record("/form", "");
  EXPECT_EQ(existing.exitStatus, 1);
  EXPECT_NE(existing.err.find("--force"), std::string::npos) << existing.err;
  // The file keeps its bytes.
  EXPECT_EQ(Read("site.jss"), "mine");
}

}  // namespace
}  // namespace quorvel::testing
