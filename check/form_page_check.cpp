/*
 * Shows the saved copy of a form's page in a browser of its own that refuses network requests, and
 * runs the program's form fill on it without sending. Parts holds what that needs, made once on
 * the first Preview: the pump, the browser, the environment over it and the form operations over
 * the environment. Each Preview checks that the file can be read, loads it afresh through the
 * program's navigation and then fills in the plan's form.
 */
#include "check/form_page_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "browser/browser_environment.h"
#include "browser/chromium/chromium_browser.h"
#include "browser/match_pattern.h"
#include "browser/navigation.h"
#include "browser/user_agent.h"
#include "check/check_session.h"
#include "run/run_context.h"
#include "support/error.h"
#include "support/message_pump.h"
#include "support/percent_encoding.h"
#include "support/text_codec.h"

namespace quorvel::check {

struct FormPageCheck::Parts {
  QtMessagePump pump;
  RecordedBoxes boxes;
  MatchPattern matcher;
  RunSettings settings;
  StoredSettings stored;
  std::unique_ptr<Browser> browser;
  // The environment reaches the browser through this lambda at call time, so the browser can be
  // made after Parts is built; forms is declared after env and so is built on a finished
  // environment.
  BrowserEnvironment env{[this]() -> Browser& { return *browser; }, pump, matcher};
  FormOperations forms{env, BrowserFormHooks(env)};
};

FormPageCheck::FormPageCheck(std::string file) : file_(std::move(file)) {}

FormPageCheck::~FormPageCheck() = default;

std::string FileAddress(const std::string& file) {
  return "file://" + PercentEncode(std::filesystem::absolute(file).string(), kFilePathUnreserved);
}

FormPageRecord FormPageCheck::Preview(const FormPlan& plan) {
  FormPageRecord record;
  record.file = file_;
  // A missing, non-regular or unreadable file gives a load error without starting a browser.
  struct stat info {};
  if (stat(file_.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      access(file_.c_str(), R_OK) != 0) {
    record.loadError = "no such file, or it cannot be read";
    return record;
  }
  try {
    // The browser is made on the first preview only; later previews reuse it and just load the
    // page again.
    if (!parts_) {
      parts_ = std::make_unique<Parts>();
      parts_->env.timing.clock = SettlingClockFromEnvironment();
      ChromiumOptions options;
      options.refuseNetwork = true;
      parts_->browser = CreateChromiumBrowser(options);
      parts_->browser->SetUserAgent(kUserAgent);
    }
    // The program's own navigation and its waits; the address is plain ASCII already.
    ErrorOr<void> loaded = Navigate(parts_->env, FileAddress(file_), "", "", "");
    if (!loaded) {
      record.loadError = loaded.Reason();
      return record;
    }
    record.preview = parts_->forms.FillWithoutSending(plan);
  } catch (const std::exception& failure) {
    record.loadError = failure.what();
  }
  return record;
}

}  // namespace quorvel::check
