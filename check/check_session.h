#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "check/recording_script_engine.h"
#include "check/recording_send_browser.h"
#include "run/run_context.h"
#include "scenario/send_protocol.h"
#include "support/base/error_or.h"
#include "support/message_boxes.h"
#include "support/message_pump.h"
#include "support/timer.h"

namespace quorvel {
class RootObject;
class ScriptHost;
}  // namespace quorvel

namespace quorvel::check {

// What quorvel would show in its boxes, written down instead.
class RecordedBoxes : public MessageBoxes {
 public:
  void Show(const std::string& text, MessageIcon) override { texts.push_back(text); }
  void SetTitle(const std::string&) override {}
  std::vector<std::string> texts;
};

// The notices of the scenario operations as quorvel would show them in a run with these
// settings (the check runs without -D, so nothing of them is logged).
class RecordedNotices : public NoticeSink {
 public:
  RecordedNotices(const RunSettings& settings, MessageBoxes& boxes)
      : settings_(settings), boxes_(boxes) {}
  void Tell(const SendNotice& notice) override {
    const bool shown = notice.kind == NoticeKind::kAlways ||
                       (notice.kind == NoticeKind::kFailure && !settings_.quiet) ||
                       (notice.kind == NoticeKind::kDiagnostic && settings_.debugMessages);
    if (shown) boxes_.Show(notice.text, notice.icon);
  }

 private:
  const RunSettings& settings_;
  MessageBoxes& boxes_;
};

// One script host with the root object published as quorvel publishes it, and the send
// protocol over it with the recording browser side.
class Session {
 public:
  // Fails when no script engine can be made.
  static ErrorOr<std::unique_ptr<Session>> Create(const RunSettings& settings,
                                                  const StoredSettings& stored, RunState state);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ScenarioOperations& Operations() { return *operations_; }
  // What the scenario operations are handed: the scenario of the session and its settings.
  ScenarioContext Context() const;
  NoticeSink& Notices() { return notices_; }
  RecordingSendBrowser& Browser() { return browser_; }
  ScriptHost& Host() { return *host_; }
  ScriptTrace& Trace() { return *trace_; }
  std::vector<std::string>& Boxes() { return boxes_.texts; }
  RunSettings& Settings() { return settings_; }

  // The last call of that function since event `from`.
  std::optional<ScriptEvent> LastCall(const std::string& name, size_t from = 0) const;

  // Runs the check's own probe (added to this engine on first use) and reads its JSON answer:
  // "types" gives typeof of each of the comma-separated names, "globals" the values of the
  // globals that are no functions.
  nlohmann::json Probe(const std::string& what, const std::string& names = {});

 private:
  Session(const RunSettings& settings, const StoredSettings& stored, RunState state);

  RunSettings settings_;
  StoredSettings stored_;
  RunState state_;
  // Nothing waits in a check: there is no browser and no time limit.
  NullMessagePump pump_;
  RecordedBoxes boxes_;
  RecordedNotices notices_{settings_, boxes_};
  RecordingSendBrowser browser_;
  std::shared_ptr<ScriptTrace> trace_;
  std::shared_ptr<RootObject> root_;
  std::unique_ptr<ScriptHost> host_;
  std::unique_ptr<ScenarioOperations> operations_;
  bool probeAdded_ = false;
};

}  // namespace quorvel::check
