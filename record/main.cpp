// quorvel-record: writes a scenario by watching a person send one SMS in a browser window.

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "record/record_command_line.h"
#include "record/recording.h"

namespace {

constexpr int kWrongCommandLine = 2;

void Print(std::FILE* stream, const std::string& utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

// The check program installed beside this one (in a build tree: in check/ next to record/),
// else the one on PATH.
std::string CheckProgram() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string folder(self, static_cast<size_t>(length));
    folder = folder.substr(0, folder.rfind('/'));
    for (const std::string& candidate :
         {folder + "/quorvel-check", folder + "/../check/quorvel-check"}) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "quorvel-check";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel::record;
  std::vector<std::string> parameters(argv, argv + argc);
  RecordCommandLine command = ReadRecordCommandLine(parameters);
  switch (command.action) {
    case RecordCommandLine::Action::kUsage:
      Print(stdout, RecordUsageText());
      return 0;
    case RecordCommandLine::Action::kVersion:
      Print(stdout, std::string("quorvel-record ") + QUORVEL_VERSION_TEXT + "\n");
      return 0;
    case RecordCommandLine::Action::kWrong:
      Print(stderr, "quorvel-record: " + command.error + "\n\n" + RecordUsageText());
      return kWrongCommandLine;
    case RecordCommandLine::Action::kRecord:
      break;
  }
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication application(qtArgc, qtArgv);
  return RunRecording(command.options, CheckProgram());
}
