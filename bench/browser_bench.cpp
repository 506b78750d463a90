// The cost of the browser layer: starting the browser with a first page and its page text,
// one navigation and page text on a running browser, walks over a page of 5,000 elements, and
// the walks and clicks of a form send that fills 8 fields on such a page. A navigation settles
// on the page's own clock with 100 ms of page time instead of ten seconds, so that the figures
// show the browser's own cost, not the program's pause for a page's late scripts.

#include <benchmark/benchmark.h>

#include <stdexcept>

#include <QCoreApplication>
#include <chrono>
#include <memory>

#include "browser/chromium/chromium_browser.h"
#include "browser/chromium/chromium_process.h"
#include "browser/forms.h"
#include "browser/navigation.h"
#include "browser/page_text.h"
#include "support/message_pump.h"
#include "tests/testing/test_site.h"

namespace quorvel {
namespace {

// A benchmark of a page that did not load measures nothing: it stops there.
void MustLoad(const ErrorOr<void>& loaded) {
  if (!loaded) throw std::runtime_error(loaded.Reason());
}

struct Bench {
  Bench() {
    site.Serve("/page",
               "<html><body><p>\xcf\xf0\xe8\xe2\xe5\xf2</p><a href=/x>x</a></body></html>");
    std::string big = "<html><body><form name=f>";
    for (int i = 0; i < 1000; ++i) {
      std::string n = std::to_string(i);
      big += "<div><span>row " + n + "</span><input name=i" + n + " value=" + n + "><a href=/l" +
             n + ">link " + n + "</a><img src=/p" + n + ".gif></div>";
    }
    big += "</form></body></html>";
    site.Serve("/big", big);
    // The form page of the whole-run benchmark: 8 text fields and a button after 4,980
    // elements of filler.
    std::string form = "<html><body>";
    for (int i = 0; i < 2490; ++i) form += "<div><span>row " + std::to_string(i) + "</span></div>";
    form += "<form name=sms method=post action=/send>";
    for (int i = 0; i < 8; ++i) form += "<input type=text name=f" + std::to_string(i) + ">";
    form += "<input type=submit name=send value=Go></form></body></html>";
    site.Serve("/form", form);
    site.Serve("/send", "<html><body>SMS accepted</body></html>");
  }
  std::unique_ptr<Browser> browser;
  testing::TestSite site;
  QtMessagePump pump;
  MatchPattern matcher;
  BrowserEnvironment env{[this]() -> Browser& { return *browser; }, pump, matcher, false,
                         BrowserTiming{100, 1, 90000}};
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

// Start-up to the first page's text; ending the browser (closing it through the protocol and
// letting it end on its own) is timed apart, as the counter end_ms.
void BM_StartNavigateAndPageText(benchmark::State& state) {
  Bench& b = Shared();
  double endSeconds = 0;
  for (auto _ : state) {
    b.browser = CreateChromiumBrowser();
    MustLoad(Navigate(b.env, b.site.Url("/page"), "", "", ""));
    ErrorOr<std::string> text = TakePageText(b.env);
    benchmark::DoNotOptimize(text);
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    b.browser.reset();
    endSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  state.counters["end_ms"] = 1000 * endSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartNavigateAndPageText)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NavigateAndPageText(benchmark::State& state) {
  Bench& b = Shared();
  b.browser = CreateChromiumBrowser();
  MustLoad(Navigate(b.env, b.site.Url("/page"), "", "", ""));
  for (auto _ : state) {
    MustLoad(Navigate(b.env, b.site.Url("/page"), "", "", ""));
    ErrorOr<std::string> text = TakePageText(b.env);
    benchmark::DoNotOptimize(text);
  }
  b.browser.reset();
}
BENCHMARK(BM_NavigateAndPageText)->Unit(benchmark::kMillisecond)->Iterations(20);

// One walk over the page of 5,004 elements, as each caller asks for it: the form fields of
// every element (the walk of a form's click), the form fields of one tag (the walk of a form
// field, the form lookup), and everything of every element, the rendered text included.
void WalkBigPage(benchmark::State& state, const std::string& tag, ElementDetail detail) {
  Bench& b = Shared();
  b.browser = CreateChromiumBrowser();
  MustLoad(Navigate(b.env, b.site.Url("/big"), "", "", ""));
  size_t count = 0;
  for (auto _ : state) {
    auto elements = b.browser->Elements(DocumentId{}, tag, detail);
    count = elements.size();
    benchmark::DoNotOptimize(elements);
  }
  state.counters["elements"] = static_cast<double>(count);
  b.browser.reset();
}

void BM_Elements5000(benchmark::State& state) { WalkBigPage(state, {}, ElementDetail::FormFields); }
BENCHMARK(BM_Elements5000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Elements5000OneTag(benchmark::State& state) {
  WalkBigPage(state, "INPUT", ElementDetail::FormFields);
}
BENCHMARK(BM_Elements5000OneTag)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Elements5000WithText(benchmark::State& state) {
  WalkBigPage(state, {}, ElementDetail::Everything);
}
BENCHMARK(BM_Elements5000WithText)->Unit(benchmark::kMillisecond)->Iterations(20);

// A form send filling 8 text fields and clicking the button on a page of 5,000 elements: the
// walk that finds the form, one walk and one value per field, the click's walk and the click.
// The wait for the page the click loads is left out (it is the navigation's, measured above);
// reloading the form page between iterations is not timed.
void BM_FormSend8Fields(benchmark::State& state) {
  Bench& b = Shared();
  b.browser = CreateChromiumBrowser();
  FormOperations forms(b.env, FormOperationsHooks{});
  std::string text = "FORM=sms,9";
  for (int i = 0; i < 8; ++i) {
    text += "\r\n" + std::to_string(i + 1) + "=INPUT,text,^f" + std::to_string(i) + "$,79001";
  }
  text += "\r\n9=INPUT,submit,send,\r\nSUBMIT=9,click";
  FormFillOutcome outcome;
  for (auto _ : state) {
    state.PauseTiming();
    MustLoad(Navigate(b.env, b.site.Url("/form"), "", "", ""));
    state.ResumeTiming();
    outcome = forms.SubmitForm(PlanFormFill(text));
  }
  if (!outcome.sent || !outcome.errorText.empty()) state.SkipWithError("the form was not sent");
  b.browser.reset();
}
BENCHMARK(BM_FormSend8Fields)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quorvel::ShutdownAllBrowsers();
  return 0;
}
