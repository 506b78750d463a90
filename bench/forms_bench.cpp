// The form filler's own share of a form submission: walking a page's elements, comparing tags
// and matching name patterns, over a recording browser, so that the browser's round trips are
// left out. Arguments: the number of elements on the page.

#include <benchmark/benchmark.h>

#include "browser/forms.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_message_pump.h"

namespace quorvel {
namespace {

void FillPage(testing::FakeBrowser& browser, int elementCount) {
  auto add = [&](const std::string& tag, const std::string& type, const std::string& name,
                 int form) {
    ElementInfo e;
    e.tagName = tag;
    e.type = type;
    e.name = name;
    e.formIndex = form;
    e.formName = form >= 0 ? "sms" : "";
    browser.top.elements.push_back(e);
  };
  // Filler before the form: links, paragraphs and the inputs of a search box.
  for (int i = 0; static_cast<int>(browser.top.elements.size()) < elementCount - 8; ++i) {
    switch (i % 4) {
      case 0:
        add("A", "", "", -1);
        break;
      case 1:
        add("P", "", "", -1);
        break;
      case 2:
        add("INPUT", "text", "query" + std::to_string(i), -1);
        break;
      default:
        add("DIV", "", "", -1);
        break;
    }
  }
  add("FORM", "", "sms", -1);
  add("INPUT", "text", "myphone", 0);
  add("INPUT", "text", "phone", 0);
  add("TEXTAREA", "textarea", "message", 0);
  add("INPUT", "checkbox", "agree", 0);
  add("INPUT", "radio", "tariff", 0);
  add("INPUT", "radio", "tariff", 0);
  add("INPUT", "submit", "send", 0);
}

void BM_SubmitForm(benchmark::State& state) {
  testing::FakeBrowser browser;
  FillPage(browser, static_cast<int>(state.range(0)));
  testing::FakeMessagePump pump;
  MatchPattern matcher;
  BrowserEnvironment env{[&]() -> Browser& { return browser; }, pump, matcher, false,
                         BrowserTiming{}};
  FormOperations forms(env, FormOperationsHooks{[] {}, {}});
  const std::string text =
      "FORM=sms,5\n1=INPUT,text,^phone$,+79001234567\n2=TEXTAREA,textarea,message,Hello\\nworld\n"
      "3=INPUT,checkbox,agree,yes\n4=INPUT,radio,tariff,^2$\n5=INPUT,submit,send,\n"
      "SUBMIT=5,click";
  for (auto _ : state) {
    benchmark::DoNotOptimize(forms.SubmitForm(PlanFormFill(text)).sent);
    browser.actions.clear();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SubmitForm)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
