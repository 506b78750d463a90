// The picture-code request over a fake browser and a scripted person: where the address comes
// from, which page text is searched, when nobody is asked, and that the temporary picture never
// outlives the call.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "root/code_request.h"
#include "support/error.h"
#include "tests/fakes/fake_browser_environment.h"
#include "tests/fakes/fake_code_prompt.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using testing::FakeBrowser;
using testing::FakeCodePrompt;
using testing::TempDir;

// Writes the image into memory in the named format. It throws when Qt cannot, so a missing image
// plugin fails the test instead of giving empty bytes.
std::string EncodeWithQt(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format)) throw std::runtime_error("cannot encode test picture");
  return bytes.toStdString();
}

// Qt reads GIF but cannot write it, so the test writes its own: a four-colour palette and
// uncompressed LZW (a clear code before every two pixels keeps the codes three bits wide).
std::string EncodeGif(int width, int height, const std::vector<uint8_t>& pixels,
                      const std::vector<QRgb>& palette) {
  // The header and logical screen descriptor: the signature, width and height as little-endian
  // 16-bit values, then the packed byte, with the background and aspect bytes left at zero.
  std::string out = "GIF89a";
  auto put16 = [&](int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  put16(width);
  put16(height);
  out += static_cast<char>(0x81);  // global colour table of 4 entries
  out += '\0';
  out += '\0';
  // The table always has four entries; any entry the palette lacks is black.
  for (int i = 0; i < 4; ++i) {
    QRgb c = i < static_cast<int>(palette.size()) ? palette[static_cast<size_t>(i)] : 0;
    out += static_cast<char>(qRed(c));
    out += static_cast<char>(qGreen(c));
    out += static_cast<char>(qBlue(c));
  }
  // The image descriptor: placed at 0,0, at full size, with no local table and no interlacing.
  out += ',';
  put16(0);
  put16(0);
  put16(width);
  put16(height);
  out += '\0';
  out += '\x02';  // minimum code size
  std::string data;
  uint32_t bits = 0;
  int count = 0;
  // Codes are packed least significant bit first, three bits each, and each byte is moved out as
  // soon as it fills.
  auto putCode = [&](int code) {
    bits |= static_cast<uint32_t>(code) << count;
    count += 3;
    while (count >= 8) {
      data += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  };
  for (size_t i = 0; i < pixels.size(); ++i) {
    // 4 is the clear code and 5 the end code for a minimum code size of 2. For 16 by 16 pixels,
    // 256 pixel codes, 128 clears and one end code make 385 codes: 1155 bits, or 145 bytes.
    if (i % 2 == 0) putCode(4);
    putCode(pixels[i]);
  }
  putCode(5);
  // The last partial byte is kept.
  if (count > 0) data += static_cast<char>(bits & 0xFF);
  // Data goes out in sub-blocks of at most 255 bytes, each led by its length; 145 bytes fit in
  // one.
  for (size_t offset = 0; offset < data.size(); offset += 255) {
    size_t n = std::min<size_t>(255, data.size() - offset);
    out += static_cast<char>(n);
    out += data.substr(offset, n);
  }
  // A zero-length block ends the data, and ';' ends the file.
  out += '\0';
  out += ';';
  return out;
}

// FakeBrowserEnvironment supplies env, browser, current, matcher, pump and boxes, which the tests
// set and read.
class CodeRequestTest : public ::testing::Test, protected testing::FakeBrowserEnvironment {
 protected:
  // prompt_ and temporary_ are declared before request_, so both are built before request_ is
  // built from them.
  CodeRequestTest() : request_(env, prompt_, CodeRequestOptions{temporary_.path(), 1}) {}

  // Each check of this ends a call: the picture must be gone after each request, whatever its
  // result.
  bool TemporaryFolderEmpty() const { return std::filesystem::is_empty(temporary_.path()); }

  FakeCodePrompt prompt_;
  TempDir temporary_;
  CodeRequest request_;
};

struct AddressCase {
  const char* name;
  std::string page;
  std::string mask;
  std::string expectedAddress;
};

// The fake downloads only expectedAddress, so a wrong address ends without the prompt and the
// checks on sizes fail.
TEST_F(CodeRequestTest, AddressIsHomeFollowedByHighestGroupThatTookPart) {
  const std::string home = "http://127.0.0.1:1/";
  // In the second case the optional alt group took no part, so the first group gives the address;
  // in the third both took part and the second wins. Entities in the page are not decoded.
  const AddressCase cases[] = {
      {"no group: the whole match", "<img src=/pic.php?id=42>", "pic\\.php\\?id=\\d+",
       home + "pic.php?id=42"},
      {"second group took no part", "<img src=\"code/7.gif\">",
       "src=\"([^\"]+)\"(?:\\s+alt=\"([^\"]*)\")?", home + "code/7.gif"},
      {"both groups took part", "<img src=\"code/7.gif\" alt=\"x.gif\">",
       "src=\"([^\"]+)\"\\s+alt=\"([^\"]*)\"", home + "x.gif"},
      {"entities stay as they are", "<img src=\"img?a=1&amp;b=2\">", "src=\"([^\"]+)\"",
       home + "img?a=1&amp;b=2"},
      {"case ignored, dot matches line breaks", "<IMG\nSRC=\"Captcha.PNG\">",
       "<img.src=\"(captcha\\.png)\"", home + "Captcha.PNG"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    browser.top.savedMarkup = c.page;
    browser.downloadRequests.clear();
    browser.downloads = {{c.expectedAddress, "picture bytes"}};
    prompt_.shown.clear();

    // The fake prompt answers 1234 unless a test tells it otherwise.
    EXPECT_EQ(request_.RequestCode(home, c.mask), "1234");
    ASSERT_EQ(browser.downloadRequests.size(), 1u);
    EXPECT_EQ(browser.downloadRequests[0], c.expectedAddress);
    ASSERT_EQ(prompt_.shown.size(), 1u);
    // The file exists while the person is asked and holds the downloaded bytes; it is removed
    // before the call returns.
    EXPECT_TRUE(prompt_.shown[0].fileExisted);
    EXPECT_EQ(prompt_.shown[0].fileBytes, "picture bytes");
    EXPECT_TRUE(TemporaryFolderEmpty());
  }
  // The mask stays set in the shared matcher for the other browser operations.
  EXPECT_EQ(matcher.Pattern(), cases[4].mask);
}

TEST_F(CodeRequestTest, TemporaryPictureIsPrivate) {
  browser.top.savedMarkup = "<img src=\"c.png\">";
  browser.downloads = {{"h/c.png", "x"}};
  struct stat fileInfo {
  }, folderInfo{};
  bool statted = false;
  // The file is gone once the call returns, so its mode can be read only from inside the ask.
  struct Probe : CodePrompt {
    std::function<void(const CodePicture&)> onAsk;
    std::optional<std::string> AskCode(const CodePicture& p) override {
      onAsk(p);
      return "1";
    }
  } probe;
  probe.onAsk = [&](const CodePicture& p) {
    statted = stat(p.filePath.c_str(), &fileInfo) == 0 &&
              stat(std::filesystem::path(p.filePath).parent_path().c_str(), &folderInfo) == 0;
  };
  CodeRequest request(env, probe, CodeRequestOptions{temporary_.path(), 1});
  // The address is home and group joined as strings: "h/" and "c.png" give "h/c.png".
  EXPECT_EQ(request.RequestCode("h/", "src=\"([^\"]+)\""), "1");
  ASSERT_TRUE(statted);
  // An owner-only file inside an owner-only folder.
  EXPECT_EQ(fileInfo.st_mode & 0777, 0600u);
  EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
  EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(CodeRequestTest, PictureIsRemovedWhenTheRunEndsWhileThePersonIsAsked) {
  // The run ends while the prompt is open: through exit(), or through the path of the run time
  // limit and the signals, which removes the pictures itself and skips all unwinding.
  struct Leaving : CodePrompt {
    bool quick = false;
    std::optional<std::string> AskCode(const CodePicture&) override {
      if (!quick) std::exit(3);
      RemovePendingCodePictures();
      std::_Exit(3);
    }
  } leaving;
  browser.top.savedMarkup = "<img src=\"c.png\">";
  browser.downloads = {{"c.png", "x"}};
  CodeRequest request(env, leaving, CodeRequestOptions{temporary_.path(), 1});
  // EXPECT_EXIT runs the call in a child process that ends with code 3. The folder check
  // afterwards runs in the parent and sees what the child removed on disk.
  for (bool quick : {false, true}) {
    leaving.quick = quick;
    EXPECT_EXIT(request.RequestCode("", "src=\"([^\"]+)\""), ::testing::ExitedWithCode(3), "");
    EXPECT_TRUE(TemporaryFolderEmpty()) << quick;
  }
}

// With a single frame, the top page's saved markup is searched, and the bodies of the top page and
// the frame are ignored.
TEST_F(CodeRequestTest, OneFrameSearchesSavedMarkupOnly) {
  browser.top.savedMarkup = "<iframe src=f.html></iframe><img src=\"saved.gif\">";
  browser.top.bodyOuterHtml = "<body><img src=\"topbody.gif\"></body>";
  browser.frames.resize(1);
  browser.frames[0].bodyOuterHtml = "<body><img src=\"frame.gif\"></body>";
  browser.downloads = {{"saved.gif", "p"}, {"topbody.gif", "p"}, {"frame.gif", "p"}};

  EXPECT_EQ(request_.RequestCode("", "src=\"([^\"]+)\""), "1234");
  EXPECT_EQ(browser.downloadRequests, std::vector<std::string>{"saved.gif"});

  // Only the saved markup is searched: a picture that is only in the frame is not found.
  browser.top.savedMarkup = "<iframe src=f.html></iframe>";
  // No match gives an empty code and no download.
  EXPECT_EQ(request_.RequestCode("", "src=\"(frame[^\"]+)\""), "");
  EXPECT_EQ(browser.downloadRequests.size(), 1u);
}

// With two frames, the joined bodies are searched instead of the saved markup, so saved.gif is
// never fetched.
TEST_F(CodeRequestTest, TwoFramesSearchTheBodiesOfTopAndEveryFrame) {
  browser.top.savedMarkup = "<frameset><img src=\"saved.gif\"></frameset>";
  browser.top.bodyOuterHtml = "<body>top</body>";
  browser.frames.resize(2);
  browser.frames[0].bodyOuterHtml = "<body>first frame</body>";
  browser.frames[1].bodyOuterHtml = "<body><img src=\"second.gif\"></body>";
  browser.downloads = {{"saved.gif", "p"}, {"second.gif", "p"}};

  EXPECT_EQ(request_.RequestCode("", "src=\"([^\"]+)\""), "1234");
  EXPECT_EQ(browser.downloadRequests, std::vector<std::string>{"second.gif"});

  // Bodies are joined with nothing between them: the top page first, then each frame in order.
  EXPECT_EQ(GetFramesHTML(browser),
            "<body>top</body><body>first frame</body><body><img src=\"second.gif\"></body>");
}

// Frame 2 is readable, but it comes after the unreadable frame 1, so it is left out too.
TEST_F(CodeRequestTest, FrameTextEndsAtTheFirstFrameThatCannotBeReached) {
  browser.top.bodyOuterHtml = "<body>top</body>";
  browser.frames.resize(3);
  browser.frames[0].bodyOuterHtml = "<body>a</body>";
  browser.frames[1].readable = false;
  browser.frames[1].bodyOuterHtml = "<body>hidden</body>";
  browser.frames[2].bodyOuterHtml = "<body>c</body>";
  EXPECT_EQ(GetFramesHTML(browser), "<body>top</body><body>a</body>");

  browser.frames.clear();
  // With no frames, the text is the top body alone.
  EXPECT_EQ(GetFramesHTML(browser), "<body>top</body>");
}

// Every case ends empty. The person is asked only once a picture was downloaded, whatever they
// then answer.
TEST_F(CodeRequestTest, EmptyResultCases) {
  struct Case {
    const char* name;
    std::string page;
    bool hasDocument;
    bool downloadWorks;
    std::optional<std::string> answer;
    bool personAsked;
  };
  const Case cases[] = {
      {"mask matches nothing", "<p>no picture here</p>", true, true, "1234", false},
      {"browser holds no document", "<img src=\"c.gif\">", false, true, "1234", false},
      {"download fails", "<img src=\"c.gif\">", true, false, "1234", false},
      {"closed without OK", "<img src=\"c.gif\">", true, true, std::nullopt, true},
      {"OK with an empty edit", "<img src=\"c.gif\">", true, true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser.top.savedMarkup = c.page;
    browser.hasDocument = c.hasDocument;
    browser.downloads.clear();
    if (c.downloadWorks) browser.downloads["http://h/c.gif"] = "GIF89a";
    browser.downloadRequests.clear();
    prompt_.answer = c.answer;
    prompt_.shown.clear();

    EXPECT_EQ(request_.RequestCode("http://h/", "src=\"([^\"]+)\""), "");
    EXPECT_EQ(prompt_.shown.size(), c.personAsked ? 1u : 0u);
    EXPECT_TRUE(TemporaryFolderEmpty());
  }
  // No case shows a message box: an empty result is quiet.
  EXPECT_TRUE(boxes.shown.empty());
}

// The unbalanced group makes the mask invalid, and the error quotes it.
TEST_F(CodeRequestTest, InvalidMaskIsAnErrorWithTheMessageAfterCleanUp) {
  browser.top.savedMarkup = "<img src=\"c.gif\">";
  try {
    request_.RequestCode("", "src=\"([^\"]+");
    FAIL() << "no error raised";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("src=\"([^\"]+"), std::string::npos) << e.what();
  }
  // The error is raised before anything is downloaded or asked.
  EXPECT_TRUE(browser.downloadRequests.empty());
  EXPECT_TRUE(prompt_.shown.empty());
  EXPECT_TRUE(TemporaryFolderEmpty());
}

// A browser whose page cannot be read, the way a broken connection to it would fail.
class BrokenBrowser : public FakeBrowser {
 public:
  std::string SavedMarkup() override { throw std::runtime_error("the browser went away"); }
};

TEST_F(CodeRequestTest, FailureToReadThePageReachesTheCallerAsError) {
  BrokenBrowser broken;
  // current is the browser the request reads from; switching it makes the request meet the broken
  // one.
  current = &broken;
  try {
    request_.RequestCode("", "x");
    FAIL() << "no error raised";
  } catch (const Error& e) {
    // The text of the browser's exception reaches the caller unchanged, as an Error.
    EXPECT_STREQ(e.what(), "the browser went away");
  }
  EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(CodeRequestTest, WaitsForCompletePageProcessingMessagesAndFollowsPopUps) {
  FakeBrowser popup;
  popup.readyState = ReadyState::Loading;
  popup.top.savedMarkup = "<img src=\"popup.gif\">";
  popup.downloads = {{"popup.gif", "p"}};
  // Interactive is not Complete, so the request processes messages before it reads the page.
  browser.readyState = ReadyState::Interactive;
  browser.top.savedMarkup = "<img src=\"opener.gif\">";
  browser.downloads = {{"opener.gif", "p"}};

  // Messages open a pop-up, which becomes current and completes a few rounds later.
  pump.onProcess = [&] {
    // On the second round a pop-up takes over; it stays Loading until the fifth round.
    if (pump.processCalls == 2) current = &popup;
    if (pump.processCalls == 5) popup.readyState = ReadyState::Complete;
  };
  EXPECT_EQ(request_.RequestCode("", "src=\"([^\"]+)\""), "1234");
  // Waiting stops on the round in which the pop-up completes, five rounds in all.
  EXPECT_EQ(pump.processCalls, 5);
  // Each round gives the processor away for a moment instead of spinning.
  EXPECT_EQ(pump.sleeps, std::vector<int>(5, 1));
  // The picture comes from the pop-up, the browser that is current when loading ends; the opener's
  // picture is never fetched.
  EXPECT_TRUE(browser.downloadRequests.empty());
  EXPECT_EQ(popup.downloadRequests, std::vector<std::string>{"popup.gif"});
}

TEST_F(CodeRequestTest, NoPageAndNoLoadAnswersEmptyAtOnce) {
  // A call before the first request: nothing is loaded and nothing is coming.
  browser.hasDocument = false;
  browser.readyState = ReadyState::Uninitialized;
  // A guard: if the request did wait, quitting after 50 rounds keeps the test from hanging.
  pump.onProcess = [&] {
    if (pump.processCalls > 50) pump.RequestQuit();
  };
  EXPECT_EQ(request_.RequestCode("", "src=\"([^\"]+)\""), "");
  // With no document and no load under way, the request does not process a single round.
  EXPECT_EQ(pump.processCalls, 0);
  EXPECT_TRUE(prompt_.shown.empty());

  // The first page still loading (no document yet) is waited for.
  browser.busy = true;
  browser.readyState = ReadyState::Loading;
  browser.top.savedMarkup = "<img src=\"c.gif\">";
  browser.downloads = {{"c.gif", "p"}};
  pump.onProcess = [&] {
    // Two rounds pass while the page is still loading; the third completes it.
    if (pump.processCalls < 3) return;
    browser.hasDocument = true;
    browser.busy = false;
    browser.readyState = ReadyState::Complete;
  };
  EXPECT_EQ(request_.RequestCode("", "src=\"([^\"]+)\""), "1234");
  EXPECT_EQ(pump.processCalls, 3);
}

TEST_F(CodeRequestTest, QuitWhileWaitingAsksNobody) {
  browser.readyState = ReadyState::Loading;
  browser.top.savedMarkup = "<img src=\"c.gif\">";
  browser.downloads = {{"c.gif", "p"}};
  pump.onProcess = [&] {
    // A quit asked for during the wait ends the request with an empty code.
    if (pump.processCalls == 3) pump.RequestQuit();
  };
  EXPECT_EQ(request_.RequestCode("", "src=\"([^\"]+)\""), "");
  EXPECT_TRUE(browser.downloadRequests.empty());
  EXPECT_TRUE(prompt_.shown.empty());
}

TEST_F(CodeRequestTest, PictureIsDecodedByItsContent) {
  // Red above, blue below: enough to see that the right picture was decoded the right way up.
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(qRgb(200, 30, 30));
  for (int y = 8; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) image.setPixel(x, y, qRgb(20, 20, 220));
  }
  // Palette indexes for the GIF: the first 128 pixels, rows 0 to 7, take index 0 (red), and the
  // last 128, rows 8 to 15, take index 1 (blue).
  std::vector<uint8_t> indexes(256, 0);
  std::fill(indexes.begin() + 128, indexes.end(), 1);

  struct Case {
    const char* format;
    std::string bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"gif", EncodeGif(16, 16, indexes, {qRgb(200, 30, 30), qRgb(20, 20, 220)}), true},
      {"jpeg", EncodeWithQt(image, "JPEG"), true},
      {"png", EncodeWithQt(image, "PNG"), true},
      {"", "this is not a picture", false},
  };
  browser.top.savedMarkup = "<img src=\"code\">";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    browser.downloads = {{"code", c.bytes}};
    prompt_.shown.clear();

    // An undecodable picture is still shown: the person may read the code elsewhere.
    EXPECT_EQ(request_.RequestCode("", "src=\"([^\"]+)\""), "1234");
    ASSERT_EQ(prompt_.shown.size(), 1u);
    const CodePicture& picture = prompt_.shown[0].picture;
    EXPECT_EQ(picture.format, c.format);
    // An empty format and a null image mark bytes that are not a picture.
    ASSERT_EQ(picture.image.isNull(), !c.decodes);
    if (c.decodes) {
      EXPECT_EQ(picture.image.size(), QSize(16, 16));
      // (3,2) lies in the red half and (3,13) in the blue half; a picture decoded upside down
      // would swap them.
      QRgb top = picture.image.pixel(3, 2), bottom = picture.image.pixel(3, 13);
      // The margin of 40 leaves room for the colour changes of lossy JPEG.
      EXPECT_NEAR(qRed(top), 200, 40);
      EXPECT_NEAR(qBlue(bottom), 220, 40);
      EXPECT_LT(qRed(bottom), 100);
    }
    EXPECT_TRUE(TemporaryFolderEmpty());
  }
}

TEST(DownloadFileTest, WritesTheBodyOrReportsFailure) {
  TempDir folder;
  FakeBrowser browser;
  // The bytes include a NUL, so the length 4 is given to keep all of them in the string.
  browser.downloads = {{"http://h/a", std::string("\x00\x01zz", 4)}};
  EXPECT_TRUE(DownloadFile(browser, "http://h/a", folder.File("a")));
  EXPECT_EQ(testing::ReadFileBytes(folder.File("a")), std::string("\x00\x01zz", 4));
  // An address the fake cannot serve gives false.
  EXPECT_FALSE(DownloadFile(browser, "http://h/missing", folder.File("b")));
  // A target inside a folder that does not exist gives false.
  EXPECT_FALSE(DownloadFile(browser, "http://h/a", folder.File("no/such/folder/c")));
}

}  // namespace
}  // namespace quorvel
