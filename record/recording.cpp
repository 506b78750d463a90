#include "record/recording.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include "record/recorder_browser.h"
#include "record/scenario_writer.h"
#include "record/verdict_offers.h"
#include "support/base/atomic_file.h"

namespace quorvel::record {
namespace {

void Say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Complain(const std::string& text) {
  std::string line = "quorvel-record: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// A line typed in the terminal; nullopt while none has come. A closed input counts as an
// empty line, so that a recorder started without a terminal does not wait for ever. The input
// is read straight from the descriptor into a buffer of its own, so that a second line typed
// ahead (the verdict's choice) waits there rather than in a stream the wait cannot see.
std::optional<std::string> TypedLine(int waitMs) {
  static std::string pending;
  static bool ended = false;
  while (pending.find('\n') == std::string::npos && !ended) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, waitMs) <= 0) return std::nullopt;
    char bytes[512];
    ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0) {
      ended = true;
    } else {
      pending.append(bytes, static_cast<size_t>(got));
    }
  }
  size_t end = pending.find('\n');
  std::string line = pending.substr(0, end);
  pending.erase(0, end == std::string::npos ? std::string::npos : end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The steps of a person the tests give in a file, one a line: "click SELECTOR",
// "type TEXT", "enter", "tab", "down" (the arrow key), "wait SELECTOR". A person at the window
// needs none of this.
ErrorOr<void> PlayActions(RecorderBrowser& browser, const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    ErrorOr<void> done;
    if (verb == "click")
      done = browser.Click(rest);
    else if (verb == "type")
      done = browser.Type(rest);
    else if (verb == "enter")
      done = browser.Press(RecorderBrowser::Key::kEnter);
    else if (verb == "tab")
      done = browser.Press(RecorderBrowser::Key::kTab);
    else if (verb == "down")
      done = browser.Press(RecorderBrowser::Key::kArrowDown);
    else if (verb == "wait")
      done = browser.WaitFor(rest);
    if (!done) return done;
    browser.Pump(50);
  }
  return {};
}

std::string ChooseSuccessText(const RecordOptions& options, const RecordedForm& send,
                              const std::string& answer) {
  if (options.successText) return *options.successText;
  std::vector<std::string> offers = VerdictOffers(send.pageText, answer);
  if (offers.empty()) {
    Say("The answer page shows nothing the form's page did not. Give the text that means\n"
        "the message went with --success next time; the scenario takes any answer as sent.\n");
    return {};
  }
  Say("\nWhich text on the answer page means that the message went?\n");
  for (size_t i = 0; i < offers.size(); ++i) {
    Say("  " + std::to_string(i + 1) + ") " + offers[i] + "\n");
  }
  Say("Type its number, or the text itself (Enter takes 1): ");
  std::optional<std::string> line;
  while (!(line = TypedLine(1000))) {
  }
  if (line->empty()) return offers.front();
  char* end = nullptr;
  long picked = std::strtol(line->c_str(), &end, 10);
  if (*end == '\0' && picked >= 1 && picked <= static_cast<long>(offers.size()))
    return offers[picked - 1];
  return *line;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the check on a written scenario with its page and shows its table.
void CheckScenario(const std::string& checkProgram, const std::string& folder,
                   const ScenarioFile& file, const RecordOptions& options) {
  QProcess check;
  check.setWorkingDirectory(QString::fromStdString(folder));
  check.setProcessChannelMode(QProcess::MergedChannels);
  check.start(QString::fromStdString(checkProgram),
              {"--form-page", QString::fromStdString(file.pageFileName),
               QString::fromStdString(file.fileName), QString::fromStdString(options.phone),
               QString::fromStdString(options.message)});
  if (!check.waitForFinished(120000)) {
    Say("quorvel-check could not be run (" + checkProgram + ").\n");
    return;
  }
  Say("\nquorvel-check --form-page " + file.pageFileName + " " + file.fileName + ":\n");
  Say(check.readAll().toStdString());
}

// The person's end of the recording: Enter in the terminal, or the window closed first.
enum class PersonDone { kEnter, kWindowClosed };

PersonDone WaitForPerson(RecorderBrowser& browser) {
  while (true) {
    browser.Pump(100);
    if (browser.WindowClosed()) return PersonDone::kWindowClosed;
    if (TypedLine(0)) return PersonDone::kEnter;
  }
}

ErrorOr<void> WriteFiles(const ScenarioSet& set, const std::string& folder) {
  for (const ScenarioFile& file : set.files) {
    auto written =
        WriteFileAtomically(folder, file.fileName, file.text, 0644, FolderSync::BestEffort);
    if (!written) return written;
    // The page as it loaded, before anything was typed into it; in UTF-8 whatever the site
    // sent, as the browser had decoded it.
    written = WriteFileAtomically(folder, file.pageFileName,
                                  "<!DOCTYPE html><meta charset=\"utf-8\">" + file.form->pageHtml,
                                  0600, FolderSync::BestEffort);
    if (!written) return written;
    Say("Written: " + folder + "/" + file.fileName + " (the form's page: " + file.pageFileName +
        ")\n");
  }
  return {};
}

// The command that sends with the scenarios: the forms before the send first. The password
// is left for the person to type.
std::string SendCommand(const ScenarioSet& set, const RecordOptions& options) {
  std::string command = "quorvel";
  if (!options.login.empty()) command += " -U " + Quoted(options.login);
  if (!options.password.empty()) command += " -P '<password>'";
  for (const ScenarioFile& file : set.files) {
    command += " -J " + file.fileName.substr(0, file.fileName.size() - 4);
  }
  return command + " " + Quoted(options.phone) + " " + Quoted(options.message);
}

// Whether the recording can start: the file may be written and a window can be shown.
bool MayStart(const RecordOptions& options) {
  if (options.overwrite == OverwriteMode::kRefuse && Exists(options.output)) {
    Complain(options.output + " exists; give --force to replace it, or another name with -o.");
    return false;
  }
  if (DisplayVariable().empty()) {
    Complain(
        "no display: neither DISPLAY nor WAYLAND_DISPLAY is set, and the recorder opens "
        "a browser window for you to send in. Run it in your desktop session.");
    return false;
  }
  return true;
}

void SayWhatToDo(const RecordOptions& options) {
  Say("The browser window shows " + options.url + ".\n1. Log in there if the site asks" +
      (options.login.empty() ? std::string() : " (login " + options.login + ")") +
      ".\n2. Fill in the SMS form with the phone " + options.phone + " and the message\n   " +
      options.message + "\n3. Send it, and press Enter here when the answer page is shown.\n");
}

}  // namespace

int RunRecording(const RecordOptions& options, const std::string& checkProgram,
                 const BrowserStarter& start) {
  if (!MayStart(options)) return 1;
  ErrorOr<std::unique_ptr<RecorderBrowser>> started = start();
  if (!started) {
    Complain(started.Reason());
    return 1;
  }
  RecorderBrowser& browser = *started.Value();
  if (auto opened = browser.Open(options.url); !opened) {
    Complain(opened.Reason() + " Nothing was written.");
    return 1;
  }
  SayWhatToDo(options);
  if (const char* actions = std::getenv("QUORVEL_RECORD_TEST_ACTIONS"); actions && *actions) {
    if (auto played = PlayActions(browser, actions); !played) Complain(played.Reason());
  }
  if (WaitForPerson(browser) == PersonDone::kWindowClosed) {
    Complain("the browser window was closed before Enter was pressed here. Nothing was written.");
    return 1;
  }
  const std::vector<RecordedForm>& forms = browser.Forms();
  if (forms.empty()) {
    Complain("no form was sent in the window yet. Nothing was written.");
    return 1;
  }
  SendValues values{options.phone, options.message, options.login, options.password};
  int send = SendFormIndex(forms, values);
  if (send < 0) {
    Complain("no form that was sent carried the phone " + options.phone +
             " or the message shown. Nothing was written.");
    return 1;
  }
  std::string success = ChooseSuccessText(options, forms[send], browser.ShownText());
  std::string stem = FileNameOf(options.output);
  ScenarioSet set =
      WriteScenarios(forms, values, {stem.substr(0, stem.size() - 4), success, Today()});
  std::string folder = FolderOf(options.output);
  if (auto written = WriteFiles(set, folder); !written) {
    Complain(written.Reason());
    return 1;
  }
  for (const std::string& note : set.notes) Say("Write by hand: " + note + "\n");
  if (static_cast<size_t>(send) + 1 < forms.size())
    Say("Forms sent after the SMS form were left out.\n");
  for (const ScenarioFile& file : set.files) CheckScenario(checkProgram, folder, file, options);
  Say("\nTo send with it" + std::string(folder == "." ? "" : " (in " + folder + ")") + ":\n  " +
      SendCommand(set, options) + "\n");
  return 0;
}

}  // namespace quorvel::record
