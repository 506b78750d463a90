#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "browser/devtools/protocol.h"

class QSocketNotifier;

namespace quorvel::devtools {

// The protocol core over a pair of pipe ends: commands go out with a fresh id and are answered
// by id; events are handed to the handlers registered for their method. Incoming data is read
// whenever the Qt event loop processes messages (a socket notifier on the read end), by Poll,
// and while a blocking Call waits for its reply. Handlers run on the calling thread and may
// send further commands, blocking ones included.
class Connection {
 public:
  using EventHandler = std::function<void(const Message&)>;
  using ReplyHandler = std::function<void(const Message&)>;

  // Takes ownership of both descriptors.
  Connection(int readFd, int writeFd, std::chrono::milliseconds commandTimeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a command and waits for its reply, reading and dispatching everything that arrives
  // meanwhile. Raises quorvel::Error when the browser reports an error, when the pipe closes
  // or when no reply comes within the command time limit. Texts in params are UTF-8.
  nlohmann::json Call(const std::string& method, const nlohmann::json& params = nullptr,
                      const std::string& sessionId = {});
  // Sends a command without waiting; the reply, if a handler is given, is handed to it when it
  // arrives. Raises quorvel::Error when the pipe is closed.
  void Send(const std::string& method, const nlohmann::json& params = nullptr,
            const std::string& sessionId = {}, ReplyHandler onReply = nullptr);

  // Every event of this method, from any session.
  void On(const std::string& method, EventHandler handler);
  // Reads and dispatches whatever has arrived, without waiting.
  void Poll();
  // Waits up to that long for data from the browser, then reads and dispatches it.
  void WaitForInput(int milliseconds);

  bool Closed() const { return closed_; }
  // Called once when the pipe closes (the browser ended).
  void SetClosedHandler(std::function<void()> handler) { onClosed_ = std::move(handler); }

 private:
  // Reads what is available; waits up to timeoutMs for data first (0: no wait). Returns false
  // when nothing could be read.
  bool ReadSome(int timeoutMs);
  void DispatchBuffered();
  void Dispatch(const Message& message);
  void MarkClosed();
  void Write(const std::string& text);

  int readFd_;
  int writeFd_;
  std::chrono::milliseconds commandTimeout_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::string buffer_;
  long long nextId_ = 1;
  bool closed_ = false;
  std::function<void()> onClosed_;
  std::map<std::string, std::vector<EventHandler>> handlers_;
  std::map<long long, ReplyHandler> pendingReplies_;
  // Replies that a blocking Call waits for, filled in by Dispatch.
  std::map<long long, std::shared_ptr<std::optional<Message>>> awaited_;
};

}  // namespace quorvel::devtools
