#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvel {

class Browser;

// A proxy for every request of every browser in the run.
struct ProxySettings {
  std::string address;  // host:port, empty for none
  std::string user;     // answers the proxy's authentication challenge
  std::string password;
};

// The browser session a window belongs to: how it starts, how it shows itself and who it says
// it is, its downloads, and what it tells the program on its own. Operations that fail raise
// quorvel::Error.
class BrowserSession {
 public:
  virtual ~BrowserSession() = default;

  // Makes sure the browser runs with the proxy (none when its address is empty) and holds its
  // window, so that the first page request finds everything in place. The proxy is handed over
  // here once: it serves every request of every window of the run. Raises Error with the
  // reason when the browser cannot be started.
  virtual void Start(const ProxySettings& proxy) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetUserAgent(const std::string& userAgent) = 0;
  // The browser's own version text, for the diagnostics.
  virtual std::string Version() = 0;

  // Downloads an address through this browser's own session (its cookies, proxy and user
  // agent) and returns the body. Raises Error when the download fails.
  virtual std::string Download(const std::string& address) = 0;

  // Called, inside message processing, when the page opens a new window (a link with a target,
  // window.open). The handler takes ownership of the browser that shows the new window.
  using NewWindowHandler = std::function<void(std::unique_ptr<Browser>)>;
  virtual void SetNewWindowHandler(NewWindowHandler handler) = 0;

  // Called with a note for the run's diagnostics when a request cannot go out exactly as it was
  // asked for: the browser refuses a referer or a header value, or changes it on the way. A
  // browser without such limits never calls it.
  using NoteHandler = std::function<void(const std::string&)>;
  virtual void SetNoteHandler(NoteHandler /*handler*/) {}
};

}  // namespace quorvel
