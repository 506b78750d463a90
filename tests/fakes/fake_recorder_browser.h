#pragma once

#include <string>
#include <vector>

#include "record/recorder_browser.h"

namespace quorvel::testing {

// A recorder window that a test scripts: whether the address loads, which forms were sent and
// when the window closes; it records the addresses opened and the person's steps asked of it.
class FakeRecorderBrowser : public record::RecorderBrowser {
 public:
  std::string openFailure;      // non-empty: Open fails with this reason
  int pumpsBeforeClosing = -1;  // the window closes after that many pumps; -1: never
  std::vector<record::RecordedForm> forms;
  std::string shownText;
  std::vector<std::string>* calls = nullptr;  // where the calls are recorded, when set

  ErrorOr<void> Open(const std::string& url) override {
    Note("open " + url);
    if (!openFailure.empty()) return ErrorOr<void>::Failure(openFailure);
    return {};
  }
  void Pump(int /*milliseconds*/) override {
    if (pumpsBeforeClosing > 0) --pumpsBeforeClosing;
  }
  bool WindowClosed() const override { return pumpsBeforeClosing == 0; }
  const std::vector<record::RecordedForm>& Forms() const override { return forms; }
  std::string ShownText() override { return shownText; }
  ErrorOr<void> Click(const std::string& selector) override {
    Note("click " + selector);
    return {};
  }
  ErrorOr<void> Type(const std::string& text) override {
    Note("type " + text);
    return {};
  }
  ErrorOr<void> Press(Key key) override {
    Note(key == Key::kEnter ? "enter" : key == Key::kTab ? "tab" : "down");
    return {};
  }
  ErrorOr<void> WaitFor(const std::string& selector) override {
    Note("wait " + selector);
    return {};
  }

 private:
  void Note(const std::string& call) {
    if (calls) calls->push_back(call);
  }
};

}  // namespace quorvel::testing
