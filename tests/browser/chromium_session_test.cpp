/*
 * Exercises the browser's whole life: when it starts, what session it shares, how it reaches the
 * network through a proxy, and what is left after it ends. Each test builds its own
 * `ChromiumFixture` objects against the fixture's `site`, so it can set the environment first, run
 * two browsers side by side, or check the machine after a fixture is destroyed. `BrowserChildren`
 * and `FolderEntries` read the process table and the temporary folder. The version checks show
 * that the version is read without starting the browser.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/testing/page_text_reading.h"

#include <QCoreApplication>
#include <QTimer>
#include <fstream>
#include <optional>

#include "browser/devtools/protocol.h"
#include "browser/navigation.h"
#include "browser/page_text.h"
#include "run/process_exit.h"
#include "support/error.h"
#include "tests/browser/chromium_test_support.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/processes.h"
#include "tests/testing/scoped_environment.h"
#include "tests/testing/xvfb.h"

namespace quorvel::testing {
namespace {

// The browser processes this test process started (its direct children).
std::vector<int> BrowserChildren() {
  // Zombies (state 'Z') are skipped, so a browser that was killed but not yet reaped no longer
  // counts. Matching on "chrom" covers every browser binary name this code looks for.
  std::vector<int> pids;
  for (const ProcessEntry& process : ListProcesses()) {
    if (process.parent == getpid() && process.state != 'Z' &&
        process.name.find("chrom") != std::string::npos) {
      pids.push_back(process.pid);
    }
  }
  return pids;
}

// What a folder holds, so that a failed check names what was left behind.
std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  // A folder that cannot be opened reads as empty.
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The fixture holds only the test site. Each test builds browsers itself, after changing the
// environment or inside scopes that end them.
class ChromiumSessionTest : public ::testing::Test {
 protected:
  TestSite site;
};

TEST_F(ChromiumSessionTest, DownloadUsesTheSessionOfThePage) {
  ChromiumFixture f;
  site.Handle("/login", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "sid=42; Path=/");
    response.set_content("<html><body><img src=\"/pic\"></body></html>", "text/html");
  });
  // The length is given, so the NUL byte and the bytes after it stay in the string. This checks
  // that a download returns binary content intact.
  std::string picture("GIF89a\0\x01\x02\xff", 10);
  site.Handle("/pic", [picture](const httplib::Request& request, httplib::Response& response) {
    // Without the cookie set by "/login", the picture is refused with 403.
    if (request.get_header_value("Cookie").find("sid=42") == std::string::npos) {
      response.status = 403;
      return;
    }
    response.set_content(picture, "image/gif");
  });
  EXPECT_TRUE(Navigate(f.env, site.Url("/login"), "", "", ""));
  site.ClearRequests();
  EXPECT_EQ(f.current->Download(site.Url("/pic")), picture);
  // A relative address resolves against the page currently shown.
  EXPECT_EQ(f.current->Download("/pic"), picture);  // relative to the page
  auto requests = site.RequestsTo("/pic");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("User-Agent"), ChromiumFixture::kUserAgent);
  // An address the site does not serve makes the download throw.
  EXPECT_THROW(f.current->Download(site.Url("/missing")), Error);

  // Another browser session has no cookie and is refused.
  ChromiumFixture stranger;
  // The second session gets a page of its own first, but never visits "/login", so it has no
  // cookie.
  EXPECT_TRUE(Navigate(stranger.env, site.Url("/missing"), "", "", ""));
  EXPECT_THROW(stranger.current->Download(site.Url("/pic")), Error);
}

TEST_F(ChromiumSessionTest, ProxyCarriesEveryRequestAndGetsItsCredentialsOnlyWhenAsked) {
  TestSite proxy;
  // HTTP Basic credentials: "Basic " followed by the base64 of user and password joined by a
  // colon.
  const std::string expected = "Basic " + devtools::Base64Encode("agent:s3cret");
  // Each request without the right credentials gets a 407 challenge. So the browser must answer
  // challenges, and the header may appear on only some of the requests.
  proxy.HandleAll([&](const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("Proxy-Authorization") != expected) {
      response.status = 407;
      response.set_header("Proxy-Authenticate", "Basic realm=\"test\"");
      response.set_content("auth", "text/plain");
      return;
    }
    // Forward to the test site, which is the only place the tests reach.
    std::string target = request.target;
    size_t pathStart = target.find('/', target.find("//") + 2);
    httplib::Client client("127.0.0.1", site.Port());
    httplib::Headers headers;
    for (const auto& [name, value] : request.headers) {
      // Proxy headers, connection headers and httplib's connection pseudo-headers are dropped;
      // only the request's own headers are forwarded.
      if (name != "Proxy-Authorization" && name != "Proxy-Connection" && name != "Host" &&
          name != "Content-Length" && name != "Connection" && name != "LOCAL_ADDR" &&
          name != "LOCAL_PORT" && name != "REMOTE_ADDR" && name != "REMOTE_PORT") {
        headers.emplace(name, value);
      }
    }
    // Only POST keeps its method and body; every other method is forwarded as GET.
    auto result = request.method == "POST"
                      ? client.Post(target.substr(pathStart), headers, request.body,
                                    request.get_header_value("Content-Type"))
                      : client.Get(target.substr(pathStart), headers);
    // A forward that gets no answer becomes 502.
    if (!result) {
      response.status = 502;
      return;
    }
    response.status = result->status;
    // Only the status, body and Content-Type are copied back.
    response.set_content(result->body, result->get_header_value("Content-Type"));
  });
  site.Serve("/via-proxy", "<html><body>through the proxy<img src=\"/image\"></body></html>");
  site.Serve("/image", "GIF89a", "image/gif");

  ChromiumFixture f;
  // The version is read before the first page (the diagnostics do so at start-up).
  EXPECT_FALSE(f.current->Version().empty());
  // The proxy is set after the version read and before the explicit start, so the start uses it.
  f.env.proxy = {"127.0.0.1:" + std::to_string(proxy.Port()), "agent", "s3cret"};
  StartBrowser(f.env);
  EXPECT_TRUE(Navigate(f.env, site.Url("/via-proxy"), "a=1", "", ""));
  std::string text;
  ASSERT_TRUE(ReadPageText(f.env, text));
  EXPECT_EQ(text, "<html><body>through the proxy<img src=\"/image\"></body></html>\r\n");

  auto seen = proxy.Requests();
  ASSERT_FALSE(seen.empty());
  bool authorised = false;
  for (const auto& request : seen) {
    // Every request goes through the proxy to the test site, and the user name never appears in a
    // target.
    EXPECT_EQ(request.target.rfind(site.Url("/"), 0), 0u) << request.target;  // nothing else
    EXPECT_EQ(request.target.find("agent"), std::string::npos);  // never in the address
    if (request.Header("Proxy-Authorization") == expected) authorised = true;
  }
  EXPECT_TRUE(authorised);
  ASSERT_EQ(site.RequestsTo("/via-proxy").size(), 1u);
  EXPECT_EQ(site.RequestsTo("/via-proxy")[0].body, "a=1");
  EXPECT_EQ(site.RequestsTo("/image").size(), 1u);
}

TEST_F(ChromiumSessionTest, BrowserKilledDuringAWaitIsAnErrorNotAHang) {
  site.ServeNeverEnding("/endless");
  ChromiumFixture f;
  QTimer killer;
  killer.setSingleShot(true);
  // Kills the browser with SIGKILL 1.5 seconds in, while the navigation waits on a page that never
  // ends.
  QObject::connect(&killer, &QTimer::timeout, [] {
    for (int pid : BrowserChildren()) kill(pid, SIGKILL);
  });
  killer.start(1500);
  ErrorOr<void> loaded = Navigate(f.env, site.Url("/endless"), "", "", "");
  EXPECT_FALSE(loaded);
  EXPECT_EQ(loaded.Reason(), "The web browser has ended unexpectedly.");
  // After the crash, reading the page text fails with the same reason, rather than waiting.
  ErrorOr<std::string> text = TakePageText(f.env);
  EXPECT_FALSE(text);
  EXPECT_EQ(text.Reason(), "The web browser has ended unexpectedly.");
}

TEST_F(ChromiumSessionTest, NothingIsLeftAfterTheBrowserOrAShutdown) {
  TempDir tmp;
  ScopedEnvironment environment;
  // The browser's temporary folders land in `tmp`, so an empty `tmp` afterwards proves they were
  // removed.
  environment.Set("TMPDIR", tmp.path());
  site.Serve("/p", "<html><body>p</body></html>");
  {
    ChromiumFixture f;
    // Building the fixture does not start the browser; the first navigation does.
    EXPECT_TRUE(BrowserChildren().empty());  // not started before it is needed
    EXPECT_TRUE(Navigate(f.env, site.Url("/p"), "", "", ""));
    EXPECT_EQ(BrowserChildren().size(), 1u);
    EXPECT_FALSE(FolderEntries(tmp.path()).empty());
    EXPECT_NE(f.current->Version().find("Chrom"), std::string::npos);
  }
  // Destroying the fixture ends the browser and removes its folder.
  EXPECT_TRUE(BrowserChildren().empty());
  EXPECT_EQ(FolderEntries(tmp.path()), std::vector<std::string>{});

  {
    ChromiumFixture f;
    EXPECT_TRUE(Navigate(f.env, site.Url("/p"), "", "", ""));
    // A shutdown of all browsers cleans up the same way, while the fixture still exists. Using the
    // browser afterwards throws.
    ShutdownAllBrowsers();
    EXPECT_TRUE(BrowserChildren().empty());
    EXPECT_EQ(FolderEntries(tmp.path()), std::vector<std::string>{});
    EXPECT_THROW(f.current->Busy(), Error);
  }
}

TEST_F(ChromiumSessionTest, TerminationSignalEndsTheBrowserAndRemovesItsFolder) {
  // The dying side runs in a new process that starts this test again up to the statement
  // ("threadsafe"): a fork of this process, whose local site serves from other threads, could
  // inherit a lock that one of them holds, and hang at its first allocation. So the folder
  // that both sides look at comes from the environment, which the new process inherits.
  const char* kFolderVariable = "QUORVEL_TEST_SIGNAL_FOLDER";
  // Only the re-run process finds the variable set. The first run creates the folder and publishes
  // it through the environment.
  const char* inherited = getenv(kFolderVariable);
  std::optional<TempDir> own;
  ScopedEnvironment environment;
  if (inherited == nullptr) {
    own.emplace();
    environment.Set(kFolderVariable, own->path());
  }
  const std::string folder = inherited != nullptr ? inherited : own->path();
  site.Serve("/p", "<html><body>p</body></html>");
  std::string url = site.Url("/p");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TMPDIR", folder.c_str(), 1);
        EndProcessOnSignals();
        ChromiumFixture f;
        EXPECT_TRUE(Navigate(f.env, url, "", "", ""));
        WriteFileBytes(folder + "/pid", std::to_string(BrowserChildren().at(0)));
        raise(SIGTERM);
        sleep(30);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
  // The child wrote the browser's pid before raising the signal. A failing `kill(pid, 0)` shows
  // the process no longer exists.
  int pid = atoi(ReadFileBytes(folder + "/pid").c_str());
  ASSERT_GT(pid, 0);
  EXPECT_NE(kill(pid, 0), 0);  // gone
  // The pid file is the test's own, so it is removed before the folder must be empty.
  unlink((folder + "/pid").c_str());
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{});
}

std::string CommandLineOf(int pid) {
  // /proc separates arguments with NUL bytes; turning them into spaces makes the command line
  // searchable.
  std::string text = ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// The browser windows on a display: top-level windows of the browser's own class.
int BrowserWindowsOn(const std::string& display) {
  ProcessResult listing = RunProcess({"xwininfo", "-display", display, "-root", "-children"});
  int count = 0;
  // Counts each occurrence of the class name as xwininfo prints it, quoted and closed by a
  // parenthesis.
  for (size_t at = 0; (at = listing.out.find("\"Chromium-browser\")", at)) != std::string::npos;
       ++at) {
    ++count;
  }
  return count;
}

bool HeadlessShellInstalled() {
  // The fixed path is only expected when QUORVEL_BROWSER is unset.
  return access("/usr/lib/chromium/chromium-headless-shell", X_OK) == 0 &&
         !getenv("QUORVEL_BROWSER");
}

TEST_F(ChromiumSessionTest, VisibleWindowWithADisplayHeadlessWithout) {
  site.Serve("/p", "<html><body>p</body></html>");
  ScopedEnvironment environment;
  // With WAYLAND_DISPLAY unset, DISPLAY alone decides whether a window can be shown.
  environment.Unset("WAYLAND_DISPLAY");
  {
    // No display: the browser stays headless and the run goes on.
    environment.Unset("DISPLAY");
    ChromiumFixture f;
    f.current->SetVisible(true);
    EXPECT_TRUE(Navigate(f.env, site.Url("/p"), "", "", ""));
    ASSERT_EQ(BrowserChildren().size(), 1u);
    std::string commandLine = CommandLineOf(BrowserChildren()[0]);
    // Asking for a visible window without a display still gives a headless browser, and the page
    // loads.
    EXPECT_NE(commandLine.find("--headless"), std::string::npos);
    // A hidden window runs on the lighter headless shell when it is installed.
    if (HeadlessShellInstalled()) {
      EXPECT_NE(commandLine.find("chromium-headless-shell"), std::string::npos) << commandLine;
    }
    EXPECT_TRUE(f.current->HasDocument());
  }
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  environment.Set("DISPLAY", xvfb.display());
  {
    ChromiumFixture f;
    f.current->SetVisible(true);
    EXPECT_TRUE(Navigate(f.env, site.Url("/p"), "", "", ""));
    ASSERT_EQ(BrowserChildren().size(), 1u);
    std::string commandLine = CommandLineOf(BrowserChildren()[0]);
    EXPECT_EQ(commandLine.find("--headless"), std::string::npos) << commandLine;
    // A visible browser gets a 640×480 window and never the headless shell.
    EXPECT_NE(commandLine.find("--window-size=640,480"), std::string::npos);
    EXPECT_EQ(commandLine.find("headless-shell"), std::string::npos) << commandLine;
    std::string text;
    EXPECT_TRUE(ReadPageText(f.env, text));
    EXPECT_EQ(text, "<html><body>p</body></html>\r\n");
    // The one window the user sees is the page's: no empty window opens beside it.
    if (access("/usr/bin/xwininfo", X_OK) == 0) {
      int windows = 0;
      // Polls for up to 50 × 100 ms = 5 seconds for the window to appear. Exactly one window must
      // exist.
      for (int i = 0; i < 50 && (windows = BrowserWindowsOn(xvfb.display())) == 0; ++i) {
        usleep(100 * 1000);
      }
      EXPECT_EQ(windows, 1);
    }
  }
}

TEST_F(ChromiumSessionTest, VersionIsReadWithoutStartingTheBrowser) {
  {
    ChromiumFixture f;
    std::string version = f.current->Version();
    EXPECT_EQ(version.rfind("Chrome/", 0), 0u) << version;
    EXPECT_GT(version.size(), 8u);
    // The version is known before any browser process exists.
    EXPECT_TRUE(BrowserChildren().empty());
    // Once the browser runs, it tells the same version itself.
    site.Serve("/v", "<html><body>v</body></html>");
    EXPECT_TRUE(Navigate(f.env, site.Url("/v"), "", "", ""));
    EXPECT_EQ(f.current->Version(), version);
  }
  struct Case {
    const char* output;
    const char* version;
  };
  for (const Case& c :
       {Case{"Chromium 156.0.8078.129 \n", "Chrome/156.0.8078.129"},
        Case{"Chromium 120.0.6099.224 built on Debian 12.4\n", "Chrome/120.0.6099.224"},
        Case{"Google Chrome 131.0.1.2\n", "Chrome/131.0.1.2"}, Case{"no version here\n", ""},
        Case{"", ""}}) {
    // The cases expect the first dotted version after the product name to get the prefix
    // "Chrome/", with trailing text ignored. Output without a version, and empty output, give an
    // empty string.
    EXPECT_EQ(VersionFromVersionOutput(c.output), c.version) << c.output;
  }
}

}  // namespace
}  // namespace quorvel::testing
