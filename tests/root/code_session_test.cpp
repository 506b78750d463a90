// root.Code against the real browser and a local web site: the picture is only served to the
// session the page opened, so it must be fetched through the browser, not beside it.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <filesystem>

#include "browser/navigation.h"
#include "root/code_request.h"
#include "tests/browser/chromium_test_support.h"
#include "tests/fakes/fake_code_prompt.h"
#include "tests/testing/process_runner.h"

namespace quorvel::testing {
namespace {

std::string PngPicture() {
  QImage image(24, 12, QImage::Format_RGB32);
  image.fill(qRgb(0, 160, 0));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// The site is a base listed before the browser's, so that it still answers while the browser
// closes its connections.
class CodeSessionTest : public ::testing::Test, public WithTestSite, public ChromiumFixture {
 protected:
  CodeSessionTest() {
    // The page opens a session; the picture answers only that session's cookie.
    site.Handle("/login", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Set-Cookie", "sid=s3cr3t; Path=/");
      response.set_content(
          "<html><body><form><img id=code src=\"/captcha?n=7&amp;x=1\" width=1>"
          "<input name=code></form></body></html>",
          "text/html; charset=windows-1251");
    });
    site.Handle("/captcha", [this](const httplib::Request& request, httplib::Response& response) {
      if (request.get_header_value("Cookie").find("sid=s3cr3t") == std::string::npos) {
        response.status = 403;
        response.set_content("no session", "text/plain");
        return;
      }
      response.set_content(picture, "application/octet-stream");
    });
    site.Serve("/frames",
               "<html><body>top<iframe src=\"/frame-a\"></iframe>"
               "<iframe src=\"/frame-b\"></iframe></body></html>");
    site.Serve("/frame-a", "<html><body>nothing here</body></html>");
    site.Serve("/frame-b", "<html><body><img src=\"/captcha?n=9\"></body></html>");
  }

  bool TemporaryFolderEmpty() const { return std::filesystem::is_empty(temporary.path()); }

  std::string picture = PngPicture();
  FakeCodePrompt prompt;
  TempDir temporary;
  CodeRequest request{env, prompt, CodeRequestOptions{temporary.path(), 1}};
};

TEST_F(CodeSessionTest, PictureComesThroughTheBrowserSession) {
  EXPECT_TRUE(Navigate(env, site.Url("/login"), "", "", ""));
  site.ClearRequests();

  // Entities in the page stay as they are; this server reads "amp;x" as a parameter name.
  EXPECT_EQ(request.RequestCode(site.Url(""), "src=\"(/captcha[^\"]*)\""), "1234");
  std::vector<RecordedRequest> fetched = site.RequestsTo("/captcha");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].target, "/captcha?n=7&amp;x=1");
  EXPECT_NE(fetched[0].Header("Cookie").find("sid=s3cr3t"), std::string::npos);
  EXPECT_EQ(fetched[0].Header("User-Agent"), kUserAgent);

  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_EQ(prompt.shown[0].fileBytes, picture);
  EXPECT_EQ(prompt.shown[0].picture.format, "png");
  EXPECT_EQ(prompt.shown[0].picture.image.size(), QSize(24, 12));
  EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(CodeSessionTest, BeforeTheFirstPageTheAnswerIsEmptyAtOnce) {
  // A call at the top level of a scenario: the browser has not even started; then one that
  // runs in the first Request, with the browser started and nothing requested yet.
  // A guard that ends a wait which would otherwise never end.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [this] { pump.RequestQuit(); });
  guard.start(10000);
  EXPECT_EQ(request.RequestCode(site.Url(""), "src=\"(/captcha[^\"]*)\""), "");
  current->Start({});
  EXPECT_EQ(request.RequestCode(site.Url(""), "src=\"(/captcha[^\"]*)\""), "");
  EXPECT_FALSE(pump.QuitRequested());
  EXPECT_TRUE(site.Requests().empty());
  EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(CodeSessionTest, RefusedDownloadAsksNobody) {
  // Without the login page there is no session cookie, and the site refuses the picture.
  site.Serve("/nologin", "<html><body><img src=\"/captcha?n=1\"></body></html>");
  EXPECT_TRUE(Navigate(env, site.Url("/nologin"), "", "", ""));
  site.ClearRequests();
  EXPECT_EQ(request.RequestCode(site.Url(""), "src=\"(/captcha[^\"]*)\""), "");
  EXPECT_EQ(site.RequestsTo("/captcha").size(), 1u);
  EXPECT_TRUE(prompt.shown.empty());
  EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(CodeSessionTest, TwoFramesAreSearchedInTheirBodies) {
  EXPECT_TRUE(Navigate(env, site.Url("/login"), "", "", ""));
  EXPECT_TRUE(Navigate(env, site.Url("/frames"), "", "", ""));
  site.ClearRequests();
  // The address is only inside the second frame's document, never in the top page's markup.
  EXPECT_EQ(request.RequestCode(site.Url(""), "<img src=\"(/captcha\\?n=\\d)\""), "1234");
  std::vector<RecordedRequest> fetched = site.RequestsTo("/captcha");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].target, "/captcha?n=9");
  EXPECT_EQ(prompt.shown.size(), 1u);
}

}  // namespace
}  // namespace quorvel::testing

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  quorvel::ShutdownAllBrowsers();
  return result;
}
