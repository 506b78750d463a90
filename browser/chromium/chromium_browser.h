#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "browser/browser.h"

namespace quorvel {

struct ChromiumOptions {
  // A command the browser does not answer within this time is an error, not a hang.
  std::chrono::milliseconds commandTimeout{30000};
  // Where the browser's own diagnostics go; empty: nowhere.
  std::string stderrPath;
  // The pages show saved copies from files and reach nothing else: every request of a page
  // that is not for a file: address (documents, pictures, scripts, fetches, form submissions,
  // web sockets) is refused before it leaves the browser.
  bool refuseNetwork = false;
};

// The browser component over Chromium. The browser process starts with the first operation
// that needs a page (Navigate, Version, element access), not before; SetUserAgent, SetProxy and
// SetVisible given before that shape how it starts. Every browser that a page opens (a link
// with a target, window.open) shares the process and is handed to the NewWindowHandler of the
// browser whose page opened it. The process ends when the last of these browsers is destroyed,
// and in every case through ShutdownAllBrowsers (browser/chromium/chromium_process.h).
std::unique_ptr<Browser> CreateChromiumBrowser(const ChromiumOptions& options = {});

}  // namespace quorvel
