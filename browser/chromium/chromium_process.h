#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/base/error_or.h"

namespace quorvel {

// How the browser process is started.
enum class BrowserWindowMode { Headless, Visible };

struct ChromiumLaunchOptions {
  BrowserWindowMode windowMode = BrowserWindowMode::Headless;
  std::string userAgent;  // empty: the browser's own
  // Where the browser's diagnostics go; empty: nowhere.
  std::string stderrPath;
};

// One running browser process: its own process group, a parent-death signal, a fresh profile
// folder, and the two pipe ends of the debugging protocol. Destroying it ends the process
// group and removes the profile folder.
class ChromiumProcess {
 public:
  // Starts the browser: finds its binary, makes its private profile folder, builds its
  // command line and spawns it. The reason says why when no browser can be found or started.
  static ErrorOr<std::unique_ptr<ChromiumProcess>> Start(const ChromiumLaunchOptions& options);
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  // The pipe ends; the caller takes ownership (ReleaseReadFd / ReleaseWriteFd).
  int ReleaseReadFd();
  int ReleaseWriteFd();
  int Pid() const { return pid_; }
  const std::string& ProfileFolder() const { return profileFolder_; }
  // Ends the process group and removes the profile folder; safe to call twice. With
  // ExitGrace::Wait the browser, asked to close beforehand, gets a moment to end on its own
  // so that it reaps its helper processes itself.
  enum class ExitGrace { None, Wait };
  void Stop(ExitGrace grace = ExitGrace::None);

 private:
  ChromiumProcess() = default;
  int pid_ = -1;
  int readFd_ = -1;
  int writeFd_ = -1;
  std::string profileFolder_;
  int slot_ = -1;
};

// The browser binary that would be started for a window mode: QUORVEL_BROWSER when set;
// for a hidden window the lighter headless shell when installed; otherwise the Chromium
// binary itself when installed at its usual place, then chromium, chromium-browser and
// google-chrome on PATH. Empty when none is found.
std::string FindBrowserBinary(BrowserWindowMode mode);

// The window mode a browser actually gets: a visible window needs a display.
BrowserWindowMode EffectiveWindowMode(BrowserWindowMode asked);

// The version of the browser binary that a window mode would start, read from the binary
// without starting a browser, as "Chrome/<version>". Raises quorvel::Error when there is no
// binary or it does not say.
std::string BrowserBinaryVersion(BrowserWindowMode mode);

// The version from what a browser binary prints for --version ("Chromium 120.0.1.2"), as
// "Chrome/120.0.1.2"; empty when the text holds no version.
std::string VersionFromVersionOutput(const std::string& output);

// The command line (without the binary) for a profile folder.
std::vector<std::string> ChromiumArguments(const ChromiumLaunchOptions& options,
                                           const std::string& profileFolder, bool runningAsRoot);

// Ends every browser process of this program and removes their profile folders. Only
// async-signal-safe calls: the program's signal handlers (run/process_exit) and the exit path
// call it.
void ShutdownAllBrowsers();

}  // namespace quorvel
