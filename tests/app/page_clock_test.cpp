// Whole sends of pages that keep acting after their load: timers, refreshes, requests of the
// page, pop-ups and dialogs. The settling after a page and the wait after a sent form run on the
// page's own clock by default, and on the wall clock with QUORVEL_REAL_TIME_WAITS=1; each case
// checks which page the scenario's ResultHTML was given and which requests the site saw.
//
// ResultHTML gets the markup as the server sent it, so what a script changes in a page shows
// only in what the page sends next: those pages hold a form that the FORM scenario sends to
// /echo once the page has settled, and the answer names the state the form carried.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/base/text_utils.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/program_home.h"
#include "tests/testing/scenarios.h"
#include "tests/testing/test_site.h"

namespace quorvel {
namespace {

using quorvel::testing::ProcessOptions;
using quorvel::testing::ProcessResult;
using quorvel::testing::ProgramHome;
using quorvel::testing::RecordedRequest;
using quorvel::testing::TestSite;
using ::testing::IsEmpty;

// Every page of the site names itself in <p id="state">; ResultHTML accepts the page whose
// state is EXPECTED and otherwise answers the state it found, which the run then reports.
const char kResultHtml[] = R"(
function ResultHTML(page) {
  var found = /<p id="state">([^<]*)<\/p>/.exec(page);
  var state = found ? found[1] : "no state in " + page.substring(0, 200);
  return state == "EXPECTED" ? "OK" : "judged: " + state;
}
function Timeout(result) { return 0; }
)";

// Its verdict is kResultHtml's.
const std::string kGetScenario =
    testing::GetScenario{.request = "\"SITE/start\"", .maxLength = 0, .judged = false}.Text();

// Fills the form "sms" of the page with the phone and the text and clicks its button.
const char kFormScenario[] = R"(
function Request(phone, text) { return "SITE/start"; }
function Referer() { return ""; }
function Header() { return ""; }
function TypeRequest() { return "FORM"; }
function FormItems(phone, text) {
  return "FORM=sms,3\r\n1=INPUT,text,^phone$," + phone + "\r\n2=TEXTAREA,textarea,^text$," +
         text + "\r\n3=INPUT,submit,^send$,\r\nSUBMIT=3,click";
}
)";

std::string Page(const std::string& state, const std::string& script = "",
                 const std::string& head = "", const std::string& body = "") {
  return "<html><head>" + head + "</head><body><p id=\"state\">" + state + "</p>" + body +
         "<script>" + script + "</script></body></html>";
}

std::string Form(const std::string& state, const std::string& action = "/echo",
                 const std::string& method = "get") {
  return "<form name=sms action=" + action + " method=" + method +
         "><input type=hidden name=state value=\"" + state +
         "\"><input type=text name=phone><textarea name=text></textarea>"
         "<input type=submit name=send value=Go></form>";
}

// A page whose form carries its state to /echo: the scripts change the state in the form.
std::string FormPage(const std::string& state, const std::string& script) {
  return Page("form page", script, "", Form(state));
}

std::string After(int milliseconds, const std::string& action) {
  return "setTimeout(function() { " + action + " }, " + std::to_string(milliseconds) + ");";
}

std::string Redirect(int milliseconds, const std::string& to = "'/landed'") {
  return After(milliseconds, "location = " + to + ";");
}

// Asks `address` at 2 s and hands its text to `use`.
std::string FetchAt2s(const std::string& address, const std::string& use) {
  return After(2000, "fetch('" + address + "').then(function(r) { return r.text(); })" +
                         ".then(function(t) { " + use + " });");
}

struct PageCase {
  std::string name{};
  bool form = false;                     // sent by the FORM scenario, else by the GET scenario
  std::string start{};                   // the markup of /start, the page the scenario asks for
  std::string judged{};                  // the state of the page ResultHTML must get
  std::vector<std::string> requested{};  // each the beginning of a target the site must have seen
  std::string notRequested{};            // a path the site must not see on the page's clock
  bool alsoOnWallClock = false;
};

std::vector<PageCase> PageCases() {
  const std::string setState = "document.forms.sms.state.value = ";
  const std::string onLoad = "window.onload = function() { fetch('/never'); };";
  std::vector<PageCase> cases = {
      {.name = "StaticPage", .start = Page("static"), .judged = "static", .requested = {"/start"}},
      {.name = "RedirectAt1s",
       .start = Page("start", Redirect(1000)),
       .judged = "landed",
       .requested = {"/start", "/landed"}},
      {.name = "RedirectAt5s",
       .start = Page("start", Redirect(5000)),
       .judged = "landed",
       .requested = {"/start", "/landed"},
       .alsoOnWallClock = true},
      {.name = "RedirectAt9500ms",
       .start = Page("start", Redirect(9500)),
       .judged = "landed",
       .requested = {"/start", "/landed"}},
      // Due after the settling time: the page is judged before it.
      {.name = "RedirectAt12sIsNotWaitedFor",
       .start = Page("start", Redirect(12000)),
       .judged = "start",
       .requested = {"/start"},
       .notRequested = "/landed",
       .alsoOnWallClock = true},
      {.name = "MetaRefreshAt3s",
       .start = Page("start", "", "<meta http-equiv=\"refresh\" content=\"3;url=/landed\">"),
       .judged = "landed",
       .requested = {"/landed"}},
      {.name = "AnswerOfARequestIsWrittenIntoThePage",
       .form = true,
       .start = FormPage("asked", FetchAt2s("/slow?say=answered", setState + "t;")),
       .judged = "answered",
       .requested = {"/slow?say=answered", "/echo?state=answered&"}},
      {.name = "AnswerOfARequestLeadsToARedirect",
       .start = Page("start", FetchAt2s("/slow?say=/landed", "location = t;")),
       .judged = "landed",
       .requested = {"/slow?say=/landed", "/landed"}},
      // The settling time is ten seconds of the page's clock: the tenth tick falls within it.
      {.name = "IntervalCountsTheSettlingSeconds",
       .form = true,
       .start = FormPage("count 0", "var n = 0; setInterval(function() { " + setState +
                                        "'count ' + (++n); }, 1000);"),
       .judged = "count 10",
       .requested = {"/echo?state=count+10&"},
       .alsoOnWallClock = true},
      {.name = "PopUpAt4sBecomesThePage",
       .start = Page("opener", After(4000, "window.open('/popup');")),
       .judged = "popup",
       .requested = {"/popup"}},
      {.name = "AlertAt3sIsAnsweredAndThePageGoesOn",
       .form = true,
       .start =
           FormPage("before alert", After(3000, "alert('wait'); " + setState + "'after alert';")),
       .judged = "after alert",
       .requested = {"/echo?state=after+alert&"}},
      // The answer of /never begins and never ends; /held never even begins, so the page's
      // clock stands still and the settling ends when it would have on the wall clock.
      {.name = "LongPollThatNeverEnds",
       .start = Page("polling", onLoad),
       .judged = "polling",
       .requested = {"/never"}},
      {.name = "LongPollThatNeverAnswers",
       .start = Page("polling", ReplaceAll(onLoad, "/never", "/held")),
       .judged = "polling",
       .requested = {"/held"}},
      // A redirect of the page falls due while its long poll is still open: on the wall clock
      // it is followed whether or not the poll has begun its answer.
      {.name = "RedirectAt2sOfAPageWithALongPollThatNeverEnds",
       .start = Page("start", onLoad + Redirect(2000)),
       .judged = "landed",
       .requested = {"/never", "/landed"},
       .alsoOnWallClock = true},
      {.name = "RedirectAt2sOfAPageWithALongPollThatNeverAnswers",
       .start = Page("start", ReplaceAll(onLoad, "/never", "/held") + Redirect(2000)),
       .judged = "landed",
       .requested = {"/held", "/landed"},
       .alsoOnWallClock = true},
      {.name = "AnswerOfASentFormRedirectsAt2s",
       .form = true,
       .start = Page("form page", "", "", Form("sent", "/answer", "post")),
       .judged = "landed",
       .requested = {"/answer", "/landed"}},
      {.name = "FormWrittenByAScriptAt3sIsFilledAndSent",
       .form = true,
       .start = Page("no form yet", After(3000, "document.body.insertAdjacentHTML('beforeend', '" +
                                                    Form("written form") + "');")),
       .judged = "written form",
       .requested = {"/echo?state=written+form&phone=79001&text=hello&send=Go"}},
      {.name = "RedirectToAnotherSite",
       .start = Page("start", Redirect(2000, "'http://localhost:' + location.port + '/other'")),
       .judged = "at localhost",
       .requested = {"/other"}},
  };
  return cases;
}

struct PageClockParam {
  PageCase page;
  bool wallClock = false;
};

std::string ParamName(const PageClockParam& param) {
  return param.page.name + (param.wallClock ? "OnTheWallClock" : "");
}

void PrintTo(const PageClockParam& param, std::ostream* out) { *out << ParamName(param); }

std::vector<PageClockParam> PageClockParams() {
  std::vector<PageClockParam> params;
  for (const PageCase& page : PageCases()) {
    params.push_back({page, false});
    if (page.alsoOnWallClock) params.push_back({page, true});
  }
  return params;
}

class PageClockTest : public ::testing::TestWithParam<PageClockParam> {
 protected:
  PageClockTest() {
    site_.Serve("/landed", Page("landed"));
    site_.Serve("/popup", Page("popup"));
    site_.Serve("/answer", Page("answer", Redirect(2000)));
    site_.ServeNeverEnding("/never");
    const TestSite* site = &site_;
    site_.Handle("/held", [site](const httplib::Request&, httplib::Response& response) {
      site->WaitUntilStopping(120000);
      response.set_content("late", "text/plain");
    });
    // Answers after a real second with the text it was asked to say.
    site_.Handle("/slow", [](const httplib::Request& request, httplib::Response& response) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      response.set_content(request.get_param_value("say"), "text/plain");
    });
    site_.Handle("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(Page(request.get_param_value("state")),
                           "text/html; charset=windows-1251");
    });
    site_.Handle("/other", [](const httplib::Request& request, httplib::Response& response) {
      std::string host = request.get_header_value("Host");
      response.set_content(Page("at " + host.substr(0, host.find(':'))),
                           "text/html; charset=windows-1251");
    });
  }

  void TearDown() override { dir_.ExpectNoBrowserLeft(); }

  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const RecordedRequest& request : site_.Requests()) targets.push_back(request.target);
    return targets;
  }

  ProgramHome dir_;
  TestSite site_;
};

TEST_P(PageClockTest, JudgesThePageTheWaitsLeave) {
  const PageCase& page = GetParam().page;
  site_.Serve("/start", page.start);
  std::string scenario = std::string(page.form ? kFormScenario : kGetScenario) + kResultHtml;
  dir_.WriteScenario("op", ReplaceAll(scenario, "EXPECTED", page.judged), site_.Url(""));
  ProcessOptions options = dir_.Options();
  if (GetParam().wallClock) options.env["QUORVEL_REAL_TIME_WAITS"] = "1";
  const std::string log = dir_.File("run.log");
  ProcessResult run = testing::RunProcess(
      {QUORVEL_BINARY, "-D", "-L", "-LF", log, "-J", "op", "79001", "hello"}, options);

  const std::string told = run.err + "\nrun log:\n" + testing::ReadFileBytes(log);
  EXPECT_EQ(run.exitStatus, 200) << told;
  std::vector<std::string> targets = Targets();
  for (const std::string& wanted : page.requested) {
    EXPECT_THAT(targets, ::testing::Contains(::testing::StartsWith(wanted))) << told;
  }
  // On the wall clock the page's timers go on after the verdict until the browser is closed.
  if (!page.notRequested.empty() && !GetParam().wallClock) {
    EXPECT_THAT(site_.RequestsTo(page.notRequested), IsEmpty()) << told;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageClockTest, ::testing::ValuesIn(PageClockParams()),
                         [](const ::testing::TestParamInfo<PageClockParam>& info) {
                           return ParamName(info.param);
                         });

}  // namespace
}  // namespace quorvel
