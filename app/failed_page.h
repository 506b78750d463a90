#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "browser/send_browser.h"
#include "run/run_context.h"
#include "scenario/send_protocol.h"
#include "support/clock.h"

namespace quorvel {

// The two files a kept page is written to.
struct KeptPageFiles {
  std::string markup;      // .html
  std::string screenshot;  // .png
};

// The files of the page kept after the send numbered `send` (1 for the run's first): beside the
// log, named after it without its extension, then the local time and the process id, so that
// neither a later run nor a run at the same moment meets a name already taken:
// "/home/me/sms.log" -> "/home/me/sms-20261206-093005-4242-1.html" and ".png".
KeptPageFiles KeptPageFilesBeside(const std::string& logFile, const std::tm& time, int processId,
                                  int send);

// Whether a send's page is kept: the send failed (no form was sent, no page was judged, or the
// verdict was not "OK"), and was not cut short by the run's end.
bool SendPageWanted(const SendOutcome& outcome);

// Keeps the page a failed send ended on, for the scenario's author: in debug mode with a log
// file, its markup as the browser shows it and a picture of it are written beside the log
// (mode 0600, as the page may show the login or the message), and a diagnostic names them.
// Anything that cannot be saved is a diagnostic too; it never fails the run.
class FailedPageKeeper {
 public:
  struct Services {
    SendBrowser& browser;
    const RunSettings& settings;
    const StoredSettings& stored;
    const Clock& clock;
    // Writes a diagnostic (a debug entry, and a box with -DM).
    std::function<void(const std::string& text)> diagnose;
    int processId;
  };

  explicit FailedPageKeeper(Services services) : s_(std::move(services)) {}

  // Called once after every send of the run, with what the send came to.
  void AfterSend(const SendOutcome& outcome);

 private:
  // Writes one part of the page; gives the file's name, or an empty text after logging why not.
  std::string Save(const ErrorOr<std::string>& part, const std::string& path);

  Services s_;
  int sends_ = 0;
};

}  // namespace quorvel
