/*
 * Chooses and builds the interface objects. UsableUiMode checks that Desktop mode can open a
 * display by making a QApplication in a forked child, and falls back to Console if it cannot.
 * MakeMessageBoxes and MakeCodePrompt then give the Qt or console variant for the mode.
 */
#include "ui/user_interface.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstring>

#include "ui/code_dialog.h"
#include "ui/console_code_prompt.h"
#include "ui/console_message_boxes.h"
#include "ui/qt_message_boxes.h"

namespace quorvel {

UiMode UsableUiMode(UiMode chosen, const char* quorvelUi) {
  if (chosen != UiMode::Desktop) return chosen;
  // All stdio buffers are flushed before forking so pending output is not written twice, once by
  // each process.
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
  // Only a child that exits normally with status 0 counts as a display that works.
  bool started = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                 WEXITSTATUS(status) == 0;
  if (started) return UiMode::Desktop;
  // The notice is printed only when the gui mode was explicitly requested.
  if (quorvelUi != nullptr && std::strcmp(quorvelUi, "gui") == 0) {
    std::fputs("Нет доступа к экрану: сообщения выводятся в стандартный поток ошибок.\n", stderr);
  }
  return UiMode::Console;
}

std::unique_ptr<MessageBoxes> MakeMessageBoxes(UiMode mode) {
  if (mode == UiMode::Desktop) return std::make_unique<QtMessageBoxes>();
  return std::make_unique<ConsoleMessageBoxes>();
}

std::unique_ptr<CodePrompt> MakeCodePrompt(UiMode mode, MessagePump& pump) {
  // Desktop mode also needs an existing QApplication; without one, the console prompt is used.
  if (mode == UiMode::Desktop && qobject_cast<QApplication*>(QCoreApplication::instance())) {
    return std::make_unique<DialogCodePrompt>();
  }
  return std::make_unique<ConsoleCodePrompt>(pump);
}

}  // namespace quorvel
