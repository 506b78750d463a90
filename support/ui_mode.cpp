#include "support/ui_mode.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/console_message_boxes.h"
#include "support/qt_message_boxes.h"

namespace quorvel {
namespace {

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

UiMode ChooseUiMode(const char* quorvelUi, const char* display, const char* waylandDisplay) {
  if (quorvelUi != nullptr) {
    if (std::strcmp(quorvelUi, "gui") == 0) return UiMode::Desktop;
    if (std::strcmp(quorvelUi, "console") == 0) return UiMode::Console;
  }
  return IsSet(display) || IsSet(waylandDisplay) ? UiMode::Desktop : UiMode::Console;
}

bool DisplayAvailable() {
  return IsSet(std::getenv("DISPLAY")) || IsSet(std::getenv("WAYLAND_DISPLAY"));
}

UiMode UiModeFromEnvironment() {
  return ChooseUiMode(std::getenv("QUORVEL_UI"), std::getenv("DISPLAY"),
                      std::getenv("WAYLAND_DISPLAY"));
}

UiMode UsableUiMode(UiMode chosen, const char* quorvelUi) {
  if (chosen != UiMode::Desktop) return chosen;
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // Qt reports a display it cannot open on standard error and aborts; the trial stays quiet.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    static int argc = 1;
    static char name[] = "quorvel";
    static char* argv[] = {name, nullptr};
    { QApplication trial(argc, argv); }
    _exit(0);
  }
  int status = 0;
  bool started = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                 WEXITSTATUS(status) == 0;
  if (started) return UiMode::Desktop;
  if (quorvelUi != nullptr && std::strcmp(quorvelUi, "gui") == 0) {
    std::fputs("Нет доступа к экрану: сообщения выводятся в стандартный поток ошибок.\n", stderr);
  }
  return UiMode::Console;
}

std::unique_ptr<MessageBoxes> MakeMessageBoxes(UiMode mode) {
  if (mode == UiMode::Desktop) return std::make_unique<QtMessageBoxes>();
  return std::make_unique<ConsoleMessageBoxes>();
}

}  // namespace quorvel
