// The recording's ends that need no real window: the window closed before Enter, an address
// that does not load, a file that is kept. Nothing is written in any of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "record/recording.h"
#include "tests/fakes/fake_recorder_browser.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/scoped_environment.h"

namespace quorvel::record {
namespace {

using testing::FakeRecorderBrowser;

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("DISPLAY", ":99");
    environment_.Unset("QUORVEL_RECORD_TEST_ACTIONS");
    options_.url = "http://127.0.0.1:1/form";
    options_.output = folder_.File("site.jss");
    options_.phone = "79001112233";
    options_.message = "Hi";
  }

  int Run(FakeRecorderBrowser fake) {
    return RunRecording(options_, "/bin/false", [&]() -> ErrorOr<std::unique_ptr<RecorderBrowser>> {
      started_ = true;
      return std::unique_ptr<RecorderBrowser>(std::make_unique<FakeRecorderBrowser>(fake));
    });
  }

  bool FolderEmpty() const { return std::filesystem::is_empty(folder_.path()); }

  testing::ScopedEnvironment environment_;
  testing::TempDir folder_;
  RecordOptions options_;
  bool started_ = false;
};

TEST_F(RecordingTest, WindowClosedBeforeEnterWritesNothing) {
  FakeRecorderBrowser fake;
  fake.pumpsBeforeClosing = 1;
  // A form was sent; the window closing before Enter still writes nothing.
  RecordedForm sent;
  sent.formName = "sms";
  sent.fields = {{"INPUT", "text", "phone", "79001112233", false, true, -1}};
  fake.forms = {sent};
  EXPECT_EQ(Run(fake), 1);
  EXPECT_TRUE(FolderEmpty());
}

TEST_F(RecordingTest, AddressThatDoesNotLoadWritesNothing) {
  FakeRecorderBrowser fake;
  fake.openFailure = "http://127.0.0.1:1/form does not load: net::ERR_CONNECTION_REFUSED.";
  EXPECT_EQ(Run(fake), 1);
  EXPECT_TRUE(FolderEmpty());
}

TEST_F(RecordingTest, RefusesAnExistingFileAndNeedsADisplayBeforeAnyWindow) {
  testing::WriteFileBytes(options_.output, "mine");
  EXPECT_EQ(Run(FakeRecorderBrowser{}), 1);
  EXPECT_FALSE(started_);
  EXPECT_EQ(testing::ReadFileBytes(options_.output), "mine");

  std::filesystem::remove(options_.output);
  environment_.Unset("DISPLAY");
  environment_.Unset("WAYLAND_DISPLAY");
  EXPECT_EQ(Run(FakeRecorderBrowser{}), 1);
  EXPECT_FALSE(started_);
  EXPECT_TRUE(FolderEmpty());
}

}  // namespace
}  // namespace quorvel::record
