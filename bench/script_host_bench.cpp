// What the script host costs one send: loading the scenario text (which happens several times
// per send), calling its functions with the watchdog armed, and handing it a large page.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <string>

#include "scenario/script_host.h"
#include "scenario/script_value.h"

namespace quorvel {
namespace {

// A scenario of the usual size and shape.
std::string ScenarioText() {
  // A fixed scenario followed by generated helpers; ResultHTML returns 'OK' when the ok status
  // paragraph is present, otherwise the error paragraph's text or 'unexpected page', and Timeout
  // returns 5 for 200 and 0 for anything else.
  std::string text =
      "var Gateway = 'http://127.0.0.1:8765';\n"
      "var attempts = 0;\n"
      "function Help() { return '\xC4\xE5\xEC\xEE\xED\xF1\xF2\xF0\xE0\xF6\xE8\xFF'; }\n"
      "function MaxLength(t) { return t ? 160 : 70; }\n"
      "function Request(phone, message, t, login, password) {\n"
      "  attempts++; return Gateway + '/send?phone=' + encodeURIComponent(phone) +\n"
      "      '&text=' + encodeURIComponent(message);\n"
      "}\n"
      "function Referer() { return Gateway + '/'; }\n"
      "function Header() { return 'Content-Type: application/x-www-form-urlencoded'; }\n"
      "function TypeRequest() { return 'POST'; }\n"
      "function Data(phone, message, t, login, password) {\n"
      "  return 'phone=' + encodeURIComponent(phone) + '&text=' + encodeURIComponent(message);\n"
      "}\n"
      "function ResultHTML(html) {\n"
      "  if (/<p id=\"status\" class=\"ok\">SMS accepted<\\/p>/i.test(html)) return 'OK';\n"
      "  var error = /<p id=\"status\" class=\"error\">([\\s\\S]*?)<\\/p>/i.exec(html);\n"
      "  return error ? error[1] : 'unexpected page';\n"
      "}\n"
      "function Timeout(result) { return result == 200 ? 5 : 0; }\n";
  // Comments and helpers as real scenarios carry them.
  for (int i = 0; i < 40; ++i) {
    // Each of the 40 rounds adds one comment line and one function Helper0 to Helper39, padding
    // the text that SetCode loads.
    text += "// \xCF\xEE\xFF\xF1\xED\xE5\xED\xE8\xE5 " + std::to_string(i) +
            ": what the operator's page expects at this step.\n"
            "function Helper" +
            std::to_string(i) + "(s) { return s.replace(/\\s+/g, ' '); }\n";
  }
  return text;
}

// Pads with rows to the requested size, then ends with the ok status paragraph that ResultHTML's
// first regex matches, so the call takes its 'OK' branch.
std::string PageText(size_t bytes) {
  std::string page = "<html><body>";
  while (page.size() < bytes)
    page += "<div class=\"row\">\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5</div>\n";
  return page + "<p id=\"status\" class=\"ok\">SMS accepted</p></body></html>";
}

// Throws runtime_error with the creation reason, so a benchmark never runs without a host.
std::unique_ptr<ScriptHost> MakeHost() {
  ErrorOr<std::unique_ptr<ScriptHost>> host = ScriptHost::Create();
  if (!host) throw std::runtime_error(host.Reason());
  return host.ReleaseValue();
}

// The order matches the scenario's parameters phone, message, t, login, password; t is true, which
// MaxLength would turn into 160.
const std::vector<ScriptValue> kSendArgs = {std::string("79001234567"),
                                            std::string("\xCF\xF0\xE8\xE2\xE5\xF2 hello"), true,
                                            std::string("login"), std::string("password")};

void BM_LoadScenario(benchmark::State& state) {
  auto host = MakeHost();
  std::string text = ScenarioText();
  // Loads the same text on every iteration; bytes processed are the iterations times the text
  // size.
  for (auto _ : state) host->SetCode(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadScenario);

void BM_CallFunction(benchmark::State& state) {
  auto host = MakeHost();
  host->SetCode(ScenarioText());
  // The scenario is loaded once, so the global attempts counter that Request increments keeps
  // rising across iterations.
  for (auto _ : state) benchmark::DoNotOptimize(host->CallFunction("Request", kSendArgs));
}
BENCHMARK(BM_CallFunction);

// The script side of one send: two loads and the seven calls of a POST request.
void BM_OneSend(benchmark::State& state) {
  auto host = MakeHost();
  std::string text = ScenarioText();
  std::string page = PageText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    host->SetCode(text);
    // The five calls on the first load; the two below follow a second load, making the seven calls
    // the comment above counts.
    for (const char* name : {"Request", "Referer", "Header", "TypeRequest", "Data"}) {
      benchmark::DoNotOptimize(ValueToText(host->CallFunction(name, kSendArgs)));
    }
    host->SetCode(text);
    // The whole page, 20 KiB or 1 MiB by the argument, goes to ResultHTML as its only argument.
    benchmark::DoNotOptimize(ValueToText(host->CallFunction("ResultHTML", {page})));
    // Timeout(200) yields 5 in the scenario; its text is read back as an integer with 0 as the
    // fallback.
    benchmark::DoNotOptimize(
        ReadInteger(ValueToText(host->CallFunction("Timeout", {int32_t{200}})), 0));
  }
}
BENCHMARK(BM_OneSend)->Arg(int64_t{20} * 1024)->Arg(int64_t{1024} * 1024);

void BM_ReadInteger(benchmark::State& state) {
  // Inputs of varied forms, including one that is not a number; the results are only timed, never
  // checked.
  const std::string texts[] = {"160", "  -42", "$FF", "0x7fffffff", "12 ", "OK"};
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(ReadInteger(text, 0));
  }
}
BENCHMARK(BM_ReadInteger);

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Releases the benchmark library's resources after all benchmarks have run.
  benchmark::Shutdown();
  return 0;
}
