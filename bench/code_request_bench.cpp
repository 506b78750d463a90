// What one root.Code call costs the program itself, without the person and without the
// network: searching a large page, writing and decoding the picture, and drawing it on a
// terminal.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include "browser/browser_environment.h"
#include "root/code_request.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_code_prompt.h"
#include "tests/fakes/fake_message_pump.h"
#include "tests/testing/process_runner.h"
#include "ui/console_code_prompt.h"

namespace {

using namespace quorvel;

// Builds a fixed 200×60 gradient so every run encodes the same picture; each channel wraps through
// & 255, e.g. pixel (40, 20) gets red 280 & 255 = 24, green 260 & 255 = 4, blue 300 & 255 = 44.
QImage Captcha() {
  QImage image(200, 60, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      image.setPixel(x, y, qRgb((x * 7) & 255, (y * 13) & 255, ((x + y) * 5) & 255));
    }
  }
  return image;
}

// Saves the image into an in-memory buffer in the named Qt format and returns the bytes; the
// result of save is not looked at here.
std::string Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

// A page of about the given size with the picture address at its end.
std::string Page(size_t bytes) {
  std::string page = "<html><body>";
  // The page grows one whole row at a time, so it may pass the requested size by less than one
  // row, and the img tag appended afterwards adds a little more.
  while (page.size() < bytes) {
    page +=
        "<tr><td class=\"cell\">\xcf\xf0\xe8\xe2\xe5\xf2 text</td><td><a "
        "href=\"/x\">link</a></td></tr>\n";
  }
  return page + "<img src=\"/captcha.php?sid=0123456789abcdef\"></body></html>";
}

void BM_GetCode(benchmark::State& state, const char* format) {
  testing::FakeBrowser browser;
  browser.top.savedMarkup = Page(static_cast<size_t>(state.range(0)));
  // The fake browser answers this download from the map, keyed by the page's address followed by
  // the img path that Page writes, so the key changes with either.
  browser.downloads["http://h/captcha.php?sid=0123456789abcdef"] = Encode(Captcha(), format);
  testing::FakeMessagePump pump;
  MatchPattern matcher;
  BrowserEnvironment env{[&]() -> Browser& { return browser; }, pump, matcher, false,
                         BrowserTiming{}};
  testing::FakeCodePrompt prompt;
  testing::TempDir temporary;
  CodeRequest request(env, prompt, CodeRequestOptions{temporary.path(), 1});
  for (auto _ : state) {
    // Empties the fake prompt's record each iteration so it does not keep growing across
    // iterations.
    prompt.shown.clear();
    benchmark::DoNotOptimize(
        request.RequestCode("http://h", "<img src=\"(/captcha\\.php[^\"]*)\""));
  }
  // Counts only the page bytes per iteration, not the encoded picture.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Page sizes of 10 << 10 = 10240 and 1 << 20 = 1048576 bytes, for each picture format.
BENCHMARK_CAPTURE(BM_GetCode, png, "PNG")->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_GetCode, jpeg, "JPEG")->Arg(10 << 10)->Arg(1 << 20);

void BM_RenderForTerminal(benchmark::State& state) {
  QImage image = Captcha();
  for (auto _ : state) benchmark::DoNotOptimize(RenderPictureForTerminal(image, 119, 24));
}
BENCHMARK(BM_RenderForTerminal);

}  // namespace

int main(int argc, char** argv) {
  // The Qt application object is created before any benchmark runs and lives until main returns.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
