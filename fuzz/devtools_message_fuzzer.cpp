// Feeds arbitrary bytes from the browser's pipe to the protocol connection. The messages must
// be cut at the zero bytes however the bytes arrive, each must be read as a reply, an event or
// nothing as its JSON says, and the connection must hand every reply to the command of its id
// and every event to the handlers of its method, exactly once.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "browser/devtools/connection.h"
#include "browser/devtools/protocol.h"
#include "fuzz/fuzz_support.h"

using quorvel::fuzzing::Check;
using namespace quorvel::devtools;

namespace {

// The commands the fuzzed connection sends before it reads, and the events it listens to.
constexpr long long kCommands = 3;
const char* const kMethods[] = {"Page.loadEventFired", "Target.attachedToTarget", ""};

// The reading must agree with the JSON the message holds.
void CheckMessage(const std::string& text, const Message& message) {
  nlohmann::json j = nlohmann::json::parse(ReplaceLoneSurrogateEscapes(text), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    Check(message.kind == Message::Kind::Invalid);
    return;
  }
  auto id = j.find("id");
  auto method = j.find("method");
  if (id != j.end() && id->is_number_integer()) {
    Check(message.kind == Message::Kind::Reply && message.id == id->get<long long>());
    Check(message.errorMessage.has_value() == j.contains("error"));
  } else if (method != j.end() && method->is_string()) {
    Check(message.kind == Message::Kind::Event && message.method == method->get<std::string>());
  } else {
    Check(message.kind == Message::Kind::Invalid);
  }
  // What is read writes back as a message that reads the same.
  if (message.kind == Message::Kind::Reply && !message.errorMessage) {
    nlohmann::json reply = {{"id", message.id}, {"result", message.result}};
    if (!message.sessionId.empty()) reply["sessionId"] = message.sessionId;
    Message again =
        ParseMessage(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    Check(again.kind == Message::Kind::Reply && again.id == message.id &&
          again.sessionId == message.sessionId);
  }
}

}  // namespace

// The signature is libFuzzer's.
extern "C" int LLVMFuzzerInitialize(int* argc,  // NOLINT(readability-non-const-parameter)
                                    char*** argv) {
  // The connection's socket notifier wants an application object.
  static QCoreApplication application(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A pipe holds 64 KiB without a reader; larger inputs add nothing.
  if (size > 60000) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The same messages however the bytes are split into reads.
  std::string whole = bytes;
  std::vector<std::string> expected = TakeCompleteMessages(whole);
  std::string buffer;
  std::vector<std::string> pieces;
  for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 17 + 1) {
    buffer += bytes.substr(at, step);
    for (std::string& message : TakeCompleteMessages(buffer)) pieces.push_back(std::move(message));
  }
  Check(pieces == expected && buffer == whole);
  Check(whole.find('\0') == std::string::npos);

  std::map<long long, int> replies;
  std::map<std::string, int> events;
  for (const std::string& text : expected) {
    Check(!text.empty() && text.find('\0') == std::string::npos);
    Message message = ParseMessage(text);
    CheckMessage(text, message);
    if (message.kind == Message::Kind::Reply && message.id >= 1 && message.id <= kCommands &&
        !replies.contains(message.id)) {
      replies[message.id] = 1;
    }
    if (message.kind == Message::Kind::Event) ++events[message.method];
  }

  // The routing of a connection over real pipes: the browser's end is written and closed.
  int fromBrowser[2];
  int toBrowser[2];
  Check(pipe(fromBrowser) == 0 && pipe(toBrowser) == 0);
  fcntl(fromBrowser[1], F_SETFL, O_NONBLOCK);
  Check(write(fromBrowser[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(size));
  close(fromBrowser[1]);
  std::map<long long, int> routedReplies;
  std::map<std::string, int> routedEvents;
  bool closed = false;
  {
    Connection connection(fromBrowser[0], toBrowser[1], std::chrono::milliseconds(1000));
    connection.SetClosedHandler([&] { closed = true; });
    for (const char* method : kMethods) {
      connection.On(method, [&, method](const Message& m) {
        Check(m.kind == Message::Kind::Event && m.method == method);
        ++routedEvents[m.method];
      });
    }
    for (long long id = 1; id <= kCommands; ++id) {
      connection.Send("Runtime.evaluate", {{"expression", "1"}}, {}, [&, id](const Message& m) {
        Check(m.kind == Message::Kind::Reply && m.id == id);
        ++routedReplies[m.id];
      });
    }
    connection.Poll();
    Check(closed && connection.Closed());
  }
  close(toBrowser[0]);

  Check(routedReplies == replies);
  for (const char* method : kMethods) {
    Check(routedEvents[method] == events[method]);
  }
  return 0;
}
