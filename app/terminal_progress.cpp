/*
 * Draws a send's progress as a single line on one terminal descriptor, rewritten in place. Send
 * stores the scenario and piece numbers, Step stores the step and its detail, restarts or drops
 * the seconds clock, starts the ticker and draws at once. While the message loop runs, the ticker
 * redraws every 250 ms, but Draw writes only when the fitted text differs from the last text
 * written. Two file-level flags record which descriptor shows a line, so EraseProgressLine can
 * erase it using write alone, from signal handlers or the process end. Clear stops the ticker and
 * erases the line.
 */
#include "app/terminal_progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

#include <QCoreApplication>
#include <cstdlib>
#include <cstring>

#include "support/text_codec.h"

namespace quorvel {
namespace {

// The terminal a status line is showing on, or -1. Signal handlers read these two.
volatile sig_atomic_t gLineFd = -1;
volatile sig_atomic_t gLineShown = 0;

constexpr char kEraseLine[] = "\r\033[K";
// The seconds count is redrawn this often; between redraws the line stands still.
constexpr int kTickMilliseconds = 250;

// Retries a write interrupted by a signal and continues after a partial write; any other failure
// drops the rest of the text without a report.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// A descriptor with no window size, or one reporting zero columns, is taken as 80 columns wide.
int TerminalColumns(int fd) {
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Cuts UTF-8 text to at most columns characters, the last one an ellipsis when cut.
std::string FitColumns(const std::string& text, int columns) {
  // Continuation bytes (10xxxxxx) are not counted, so characters are counted, not bytes. With
  // columns 3 and "abcd", cut lands on "c" and "d" returns "ab…": three characters. Below two
  // columns nothing fits beside the ellipsis.
  if (columns < 2) return std::string();
  int characters = 0;
  size_t cut = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == columns - 1) cut = i;
    if (++characters > columns) return text.substr(0, cut) + "…";
  }
  return text;
}

const char* StepText(ProgressStep step) {
  switch (step) {
    case ProgressStep::StartingBrowser:
      return "запуск браузера";
    case ProgressStep::Loading:
      return "загрузка";
    case ProgressStep::Settling:
      return "ожидание готовности страницы";
    case ProgressStep::SendingForm:
      return "заполнение и отправка формы";
    case ProgressStep::WaitingForAnswer:
      return "ожидание ответа";
    case ProgressStep::Pausing:
      return "пауза после отправки";
  }
  return "";
}

}  // namespace

// Without an application object there is no ticker, and the line changes only when Step draws it.
TerminalProgress::TerminalProgress(int fd) : fd_(fd) {
  // The ticker runs only inside the run's message processing, like every timer of the run.
  if (QCoreApplication::instance() != nullptr) {
    ticker_ = std::make_unique<QTimer>();
    ticker_->setInterval(kTickMilliseconds);
    QObject::connect(ticker_.get(), &QTimer::timeout, [this] { Draw(); });
  }
}

TerminalProgress::~TerminalProgress() { Clear(); }

void TerminalProgress::Send(const std::string& scenario, int piece, int pieces) {
  scenario_ = scenario;
  piece_ = piece;
  pieces_ = pieces;
}

void TerminalProgress::Step(ProgressStep step, const std::string& detail, StepCount count) {
  stepping_ = true;
  step_ = step;
  detail_ = detail;
  // Each new step starts its seconds count from zero; a step without seconds invalidates the
  // clock, so LineText shows no count.
  if (count == StepCount::Seconds) {
    stepClock_.start();
  } else {
    stepClock_.invalidate();
  }
  if (ticker_ && !ticker_->isActive()) ticker_->start();
  Draw();
}

void TerminalProgress::Clear() {
  stepping_ = false;
  if (ticker_) ticker_->stop();
  // Erases only when the line on screen belongs to this descriptor.
  if (gLineShown && gLineFd == fd_) {
    WriteAll(fd_, kEraseLine, sizeof kEraseLine - 1);
    gLineShown = 0;
  }
}

std::string TerminalProgress::LineText() const {
  if (!stepping_) return std::string();
  std::string line;
  if (!scenario_.empty()) line += scenario_ + ": ";
  if (pieces_ > 1) {
    line += "часть " + std::to_string(piece_) + " из " + std::to_string(pieces_) + ": ";
  }
  line += StepText(step_);
  if (!detail_.empty()) line += " " + detail_;
  // Whole seconds, rounded down: during the first second no count is shown.
  qint64 seconds = stepClock_.isValid() ? stepClock_.elapsed() / 1000 : 0;
  if (seconds > 0) line += " (" + std::to_string(seconds) + " с)";
  return line;
}

void TerminalProgress::Draw() {
  if (!stepping_) return;
  // One column is kept free: on an 80-column terminal the line holds at most 79 characters.
  std::string line = FitColumns(LineText(), TerminalColumns(fd_) - 1);
  // The ticker asks four times a second; the terminal hears only of changes.
  if (gLineShown && line == shownLine_) return;
  shownLine_ = line;
  std::string text = "\r" + line + "\033[K";
  // The flags are set before writing, so a signal arriving during the write still finds a line to
  // erase.
  gLineFd = fd_;
  gLineShown = 1;
  WriteAll(fd_, text.data(), text.size());
}

std::unique_ptr<Progress> MakeProgress() {
  const char* term = std::getenv("TERM");
  // Standard error must be a terminal, and TERM must be set and not "dumb", because the line
  // relies on the erase-to-end-of-line control.
  if (isatty(STDERR_FILENO) && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0) {
    return std::make_unique<TerminalProgress>(STDERR_FILENO);
  }
  return std::make_unique<NoProgress>();
}

void EraseProgressLine() {
  if (gLineShown && gLineFd >= 0) {
    WriteAll(gLineFd, kEraseLine, sizeof kEraseLine - 1);
    gLineShown = 0;
  }
}

}  // namespace quorvel
