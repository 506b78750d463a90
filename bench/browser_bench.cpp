// The cost of the browser layer: starting the browser with a first page and its page text,
// one navigation and page text on a running browser, and one walk over a page of 5,000
// elements. The settling wait of a navigation is shortened to one poll so that the figures
// show the browser's own cost, not the program's deliberate pause.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <memory>

#include "browser/chromium/chromium_browser.h"
#include "browser/chromium/chromium_process.h"
#include "browser/navigation.h"
#include "browser/page_text.h"
#include "support/message_pump.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/testing/test_site.h"

namespace quorvel {
namespace {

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
  }
  std::unique_ptr<Browser> browser;
  testing::TestSite site;
  QtMessagePump pump;
  testing::FakeMessageBoxes boxes;
  MatchPattern matcher;
  RunSettings settings;
  StoredSettings stored;
  RunState state;
  BrowserEnvironment env{[this]() -> Browser& { return *browser; },
                         pump,
                         boxes,
                         matcher,
                         settings,
                         stored,
                         state,
                         false,
                         BrowserTiming{100, 1, 90000}};
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

void BM_StartNavigateAndPageText(benchmark::State& state) {
  Bench& b = Shared();
  for (auto _ : state) {
    b.browser = CreateChromiumBrowser();
    Navigate(b.env, b.site.Url("/page"), "", "", "");
    std::string text;
    HTMLToString(b.env, text);
    benchmark::DoNotOptimize(text);
    b.browser.reset();
  }
}
BENCHMARK(BM_StartNavigateAndPageText)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NavigateAndPageText(benchmark::State& state) {
  Bench& b = Shared();
  b.browser = CreateChromiumBrowser();
  Navigate(b.env, b.site.Url("/page"), "", "", "");
  for (auto _ : state) {
    Navigate(b.env, b.site.Url("/page"), "", "", "");
    std::string text;
    HTMLToString(b.env, text);
    benchmark::DoNotOptimize(text);
  }
  b.browser.reset();
}
BENCHMARK(BM_NavigateAndPageText)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Elements5000(benchmark::State& state) {
  Bench& b = Shared();
  b.browser = CreateChromiumBrowser();
  Navigate(b.env, b.site.Url("/big"), "", "", "");
  size_t count = 0;
  for (auto _ : state) {
    auto elements = b.browser->Elements(DocumentId{});
    count = elements.size();
    benchmark::DoNotOptimize(elements);
  }
  state.counters["elements"] = static_cast<double>(count);
  b.browser.reset();
}
BENCHMARK(BM_Elements5000)->Unit(benchmark::kMillisecond)->Iterations(20);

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
