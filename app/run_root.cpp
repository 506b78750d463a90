/*
 * Assembles the components of one run and ties them together. RunRootParts supplies the
 * replaceable pieces, real ones from Real or fakes in tests. Create checks them, wraps the boxes
 * and the code prompt so they clear the status line, and makes the script host and first browser
 * before building the RunRoot. The constructor adds password masking, the log, the notices, the
 * browser environment and the timer handlers; ConnectComponents then publishes the root object and
 * builds the send side over that environment.
 */
#include "app/run_root.h"

#include <unistd.h>

#include <cstdio>

#include "app/terminal_progress.h"
#include "browser/chromium/chromium_browser.h"
#include "browser/navigation.h"
#include "browser/user_agent.h"
#include "root/code_request.h"
#include "root/root_object.h"
#include "run/file_run_log.h"
#include "run/file_settings_store.h"
#include "run/progress_unless_quiet.h"
#include "run/stored_secrets.h"
#include "scenario/script_host.h"
#include "support/error.h"
#include "support/secret_mask.h"
#include "support/text_codec.h"
#include "support/timer.h"
#include "ui/user_interface.h"

namespace quorvel {
namespace {

// A code prompt on the terminal must not share its line with the status of the send.
class ProgressClearingCodePrompt : public CodePrompt {
 public:
  ProgressClearingCodePrompt(std::unique_ptr<CodePrompt> inner, Progress& progress)
      : inner_(std::move(inner)), progress_(progress) {}
  // Clearing first keeps the question off the status line; progress_ refers to the Progress held
  // in RunRoot's parts, which outlive the prompt.
  std::optional<std::string> AskCode(const CodePicture& picture) override {
    progress_.Clear();
    return inner_->AskCode(picture);
  }

 private:
  std::unique_ptr<CodePrompt> inner_;
  Progress& progress_;
};

}  // namespace

RunRootParts RunRootParts::Real(UiMode mode) {
  RunRootParts parts;
  parts.boxes = MakeMessageBoxes(mode);
  parts.store = std::make_unique<FileSettingsStore>(DefaultSettingsPath());
  parts.clock = std::make_unique<quorvel::SystemClock>();
  parts.abortTimer = std::make_unique<QtTimer>(RunRoot::kAbortTimerMilliseconds);
  parts.runTimeLimitTimer = std::make_unique<QtTimer>(RunRoot::kRunTimeLimitTimerMilliseconds);
  parts.filler = SystemFiller;
  parts.pump = std::make_unique<QtMessagePump>();
  parts.browserFactory = [] { return CreateChromiumBrowser(); };
  parts.codePromptFactory = [mode](MessagePump& pump) { return MakeCodePrompt(mode, pump); };
  parts.progress = MakeProgress();
  parts.browserTiming.clock = SettlingClockFromEnvironment();
  parts.printNotice = [](const std::string& text) {
    // The text and its newline go out in one write and are flushed at once, so the notice shows
    // immediately as one line.
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
  return parts;
}

ErrorOr<std::unique_ptr<RunRoot>> RunRoot::Create(RunRootParts parts) {
  using Result = ErrorOr<std::unique_ptr<RunRoot>>;
  // progress and printNotice may be absent; every other part is required, and a missing one fails
  // before anything is built.
  if (!parts.boxes || !parts.store || !parts.clock || !parts.abortTimer ||
      !parts.runTimeLimitTimer || !parts.filler || !parts.pump || !parts.browserFactory ||
      !parts.codePromptFactory) {
    return Result::Failure("a component of the run is missing");
  }
  // Both timers stay off here because their handlers are set only later, in the constructor.
  parts.abortTimer->SetEnabled(false);
  parts.runTimeLimitTimer->SetEnabled(false);
  if (parts.progress) {
    // This reference stays valid after the parts move into the RunRoot, because moving the
    // unique_ptr moves ownership, not the Progress object.
    Progress& progress = *parts.progress;
    parts.boxes = std::make_unique<ProgressClearingBoxes>(std::move(parts.boxes), progress);
    parts.codePromptFactory = [factory = std::move(parts.codePromptFactory),
                               &progress](MessagePump& pump) -> std::unique_ptr<CodePrompt> {
      return std::make_unique<ProgressClearingCodePrompt>(factory(pump), progress);
    };
  } else {
    // A do-nothing progress lets later code use parts_.progress without a null check, as the
    // notice printer in the constructor does.
    parts.progress = std::make_unique<NoProgress>();
  }
  // The script host and first browser are made before the RunRoot, so either failing returns its
  // reason with no half-built root to tear down.
  ErrorOr<std::unique_ptr<ScriptHost>> scriptHost = ScriptHost::Create();
  if (!scriptHost) return Result::Failure(scriptHost.Reason());
  std::unique_ptr<Browser> firstBrowser = parts.browserFactory();
  if (!firstBrowser) return Result::Failure("the web browser component cannot be created");
  std::unique_ptr<RunRoot> run(new RunRoot(std::move(parts)));
  run->firstBrowser_ = std::move(firstBrowser);
  run->scriptHost_ = scriptHost.ReleaseValue();
  run->ConnectComponents();
  return run;
}

void RunRoot::ConnectComponents() {
  // browserEnvironment_ comes from the constructor, so this must run after it; the code prompt is
  // made here because its factory needs the pump.
  BrowserEnvironment& env = *browserEnvironment_;
  codePrompt_ = parts_.codePromptFactory(*parts_.pump);
  codeRequest_ = std::make_unique<CodeRequest>(env, *codePrompt_);
  // The callback reads codeRequest_ when a script asks for a code, not when the root object is
  // made.
  root_ = std::make_shared<RootObject>([this](const std::string& home, const std::string& mask) {
    return codeRequest_->RequestCode(home, mask);
  });
  scriptHost_->BeginUpdate();
  scriptHost_->AddAutoObject(RootObject::kPublishedName, root_);
  scriptHost_->EndUpdate();

  sendBrowser_ = std::make_unique<RealSendBrowser>(env, parts_.sendTiming);
  // The scenario operations sit on the script host and the send browser, so both must exist before
  // this step.
  scenario_ = std::make_unique<ScenarioOperations>(
      ScenarioOperations::Services{*scriptHost_, *sendBrowser_, *parts_.pump});
  scenario_->SetProgress(*sendProgress_);
  pageKeeper_ = std::make_unique<FailedPageKeeper>(FailedPageKeeper::Services{
      *sendBrowser_, settings_, stored_, *parts_.clock,
      [this](const std::string& entry) { notices_->Diagnose(entry); }, static_cast<int>(getpid())});

  try {
    // currentBrowser_ is set before adoption, so CurrentBrowser still has a browser if adoption
    // throws; the failure is only shown, and Create still succeeds.
    currentBrowser_ = firstBrowser_.get();
    AdoptBrowser(*firstBrowser_);
  } catch (const std::exception& e) {
    if (!settings_.quiet)
      parts_.boxes->Show(TaggedText(LocationTag::BrowserSetUp, e.what()), MessageIcon::Error);
  }
}

void RunRoot::AdoptBrowser(Browser& browser) {
  browser.SetUserAgent(kUserAgent);
  browser.SetNewWindowHandler(
      [this](std::unique_ptr<Browser> popUp) { AdoptPopUp(std::move(popUp)); });
  // What the browser could not send as the scenario wrote it, and what the server answered, are
  // diagnostics: a scenario's author sees in the debug log (and with -DM in a box) why the site
  // got something else or what it said.
  browser.SetNoteHandler([this](const std::string& note) { notices_->Diagnose(note); });
}

void RunRoot::AdoptPopUp(std::unique_ptr<Browser> browser) {
  // The handlers go on before the pop-up becomes current; popUps_ keeps ownership, so older
  // browsers stay alive until the root goes.
  AdoptBrowser(*browser);
  currentBrowser_ = browser.get();
  popUps_.push_back(std::move(browser));
}

RunRoot::RunRoot(RunRootParts parts) : parts_(std::move(parts)) {
  // No box and no line on standard error shows a stored password, whatever text it was given.
  parts_.boxes = std::make_unique<SecretMaskingBoxes>(std::move(parts_.boxes), stored_);
  // The log and the notices are built over the masking boxes, so their boxes hide stored passwords
  // too.
  log_ = std::make_unique<FileRunLog>(settings_, stored_, *parts_.clock, *parts_.boxes);
  notices_ = std::make_unique<RunNotices>(
      settings_, *parts_.boxes, [this](const std::string& entry) { WriteLog(entry); },
      [this](const std::string& line) {
        if (!parts_.printNotice) return;
        parts_.progress->Clear();
        parts_.printNotice(line);
      });
  sendProgress_ = std::make_unique<ProgressUnlessQuiet>(*parts_.progress, settings_);
  parts_.runTimeLimitTimer->SetHandler([this] { EndRunAtTimeLimit(); });
  // The environment asks for the browser through a callback, so a pop-up adopted later is the one
  // every following operation uses.
  browserEnvironment_ = std::make_unique<BrowserEnvironment>(
      [this]() -> Browser& { return CurrentBrowser(); }, *parts_.pump, matcher_, false,
      parts_.browserTiming, parts_.abortTimer.get());
  browserEnvironment_->progress = sendProgress_.get();
  parts_.abortTimer->SetHandler([this] { AbortNavigationWait(*browserEnvironment_); });
}

void RunRoot::EndRunAtTimeLimit() {
  // Disabled first so the limit is handled once. The log entry is written whatever the quiet mode,
  // and the flag is set before the quit request so that code woken by it sees the limit.
  parts_.runTimeLimitTimer->SetEnabled(false);
  std::string notice = std::string("Автоматическое завершение программы после ") +
                       std::to_string(stored_.runTimeLimitSeconds) + " сек.";
  WriteLog(notice);
  // A caller that ran the program must be able to tell a run cut short from a refusal, in a
  // desktop session too; quiet mode keeps to the log.
  if (!settings_.quiet && parts_.printNotice) {
    parts_.progress->Clear();
    parts_.printNotice(notice);
  }
  timeLimitReached_ = true;
  parts_.pump->RequestQuit();
}

RunRoot::~RunRoot() {
  // The timers stop before anything they might call goes away.
  parts_.runTimeLimitTimer->SetEnabled(false);
  parts_.abortTimer->SetEnabled(false);
  // The script host goes before the objects its root and scenario reach.
  pageKeeper_.reset();
  scenario_.reset();
  scriptHost_.reset();
  root_.reset();
}

}  // namespace quorvel
