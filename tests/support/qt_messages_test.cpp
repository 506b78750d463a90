#include "support/qt_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdio>
#include <thread>

#include "support/text_codec.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Everything written to standard error while it lives goes into a file instead.
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    file_ = std::tmpfile();
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  std::string Text() {
    std::fflush(stderr);
    std::string text;
    std::rewind(file_);
    char buffer[512];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, got);
    return text;
  }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

TEST(QtMessagesTest, MessagesWaitForTheSinkAndNeverReachStandardError) {
  CapturedStderr stderrCapture;
  InstallQtMessageHandler();
  std::vector<std::string> entries;

  qWarning("before the run knew its log");
  qCritical("and a second one");
  EXPECT_THAT(entries, IsEmpty());

  SetQtMessageSink([&](const std::string& entry) { entries.push_back(entry); });
  EXPECT_THAT(entries, ElementsAre("Qt warning: before the run knew its log",
                                   "Qt critical: and a second one"));

  // Connected: a message arrives at once, Cyrillic in the log's code page.
  entries.clear();
  qWarning("%s", "окно");
  EXPECT_THAT(entries, ElementsAre("Qt warning: окно"));

  // Another thread's message waits for the next one of the sink's thread.
  entries.clear();
  std::thread([] { qWarning("from a helper thread"); }).join();
  EXPECT_THAT(entries, IsEmpty());
  qInfo("back on the main thread");
  EXPECT_THAT(entries,
              ElementsAre("Qt warning: from a helper thread", "Qt info: back on the main thread"));

  // Disconnected at the end of the run: messages queue again and reach nobody.
  entries.clear();
  SetQtMessageSink({});
  qWarning("after the run");
  EXPECT_THAT(entries, IsEmpty());

  EXPECT_EQ(stderrCapture.Text(), "");
  qInstallMessageHandler(nullptr);
}

}  // namespace
}  // namespace quorvel
