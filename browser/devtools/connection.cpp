/*
 * Carries the browser's debugging protocol over two pipes as NUL-terminated JSON texts. Writes are
 * non-blocking and retry until a deadline, reading incoming data meanwhile so that neither side
 * stalls on a full pipe. Incoming bytes collect in buffer_ from the Qt notifier, Poll,
 * WaitForInput or a waiting Call; DispatchBuffered cuts them at each NUL and hands replies to
 * waiting Calls or reply handlers and events to their method's handlers. Once a read or write
 * finds the pipe gone, the connection stays closed and the closed handler runs once.
 */
#include "browser/devtools/connection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel::devtools {

Connection::Connection(int readFd, int writeFd, std::chrono::milliseconds commandTimeout)
    : readFd_(readFd), writeFd_(writeFd), commandTimeout_(commandTimeout) {
  // The read end is non-blocking so that ReadSome(0) returns at once when nothing is there.
  fcntl(readFd_, F_SETFL, fcntl(readFd_, F_GETFL) | O_NONBLOCK);
  // A browser that stops reading must not block the program in a write.
  fcntl(writeFd_, F_SETFL, fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
  notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Poll(); });
}

Connection::~Connection() {
  // The notifier's slot captures this; dropping it before closing the descriptors keeps it from
  // firing on a closed descriptor.
  notifier_.reset();
  if (readFd_ >= 0) close(readFd_);
  if (writeFd_ >= 0) close(writeFd_);
}

void Connection::On(const std::string& method, EventHandler handler) {
  handlers_[method].push_back(std::move(handler));
}

namespace {
// QUORVEL_DEVTOOLS_TRACE=1 copies every protocol message to standard error, for diagnosing a
// page that does not behave.
bool Tracing() {
  static const bool tracing = [] {
    const char* value = getenv("QUORVEL_DEVTOOLS_TRACE");
    return value && *value && *value != '0';
  }();
  return tracing;
}
}  // namespace

void Connection::Write(const std::string& text) {
  if (Tracing()) fprintf(stderr, "devtools >> %.2000s\n", text.c_str());
  if (closed_) throw Error("The web browser has ended; its pipe is closed.");
  std::string data = text;
  // The NUL byte ends each message and is what DispatchBuffered splits incoming data at.
  data.push_back('\0');
  size_t done = 0;
  // The deadline covers the whole message, not each chunk: with a 30 s limit, a pipe that stays
  // full for over 30 s fails the write even if parts got through.
  auto deadline = std::chrono::steady_clock::now() + commandTimeout_;
  while (done < data.size()) {
    ssize_t n = write(writeFd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (std::chrono::steady_clock::now() > deadline) {
          throw Error("The web browser does not take commands any more.");
        }
        // The browser may be waiting for its own messages to be read first.
        if (ReadSome(0)) {
          continue;
        }
        pollfd p{writeFd_, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      // Any other write error, such as a broken pipe, counts as the browser gone.
      MarkClosed();
      throw Error("The web browser has ended; its pipe is closed.");
    }
    done += static_cast<size_t>(n);
  }
}

void Connection::Send(const std::string& method, const nlohmann::json& params,
                      const std::string& sessionId, ReplyHandler onReply) {
  long long id = nextId_++;
  // Without a handler the reply is dropped on arrival, since Dispatch finds no entry for its id.
  if (onReply) pendingReplies_[id] = std::move(onReply);
  Write(SerializeCommand(id, method, params, sessionId));
}

nlohmann::json Connection::Call(const std::string& method, const nlohmann::json& params,
                                const std::string& sessionId) {
  long long id = nextId_++;
  auto slot = std::make_shared<std::optional<Message>>();
  // The slot is registered before the write because any dispatch of the buffer from then on may
  // deliver the reply.
  awaited_[id] = slot;
  try {
    Write(SerializeCommand(id, method, params, sessionId));
  } catch (...) {
    awaited_.erase(id);
    throw;
  }
  auto deadline = std::chrono::steady_clock::now() + commandTimeout_;
  // Replies that arrived while an earlier read was dispatching are in the buffer already.
  DispatchBuffered();
  // Every way out removes the id from awaited_, so a late reply falls through Dispatch unclaimed.
  while (!slot->has_value()) {
    if (closed_) {
      awaited_.erase(id);
      throw Error("The web browser ended while it was asked for " + method + ".");
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      awaited_.erase(id);
      // The time is given in whole seconds, so a limit under 1000 ms reads as 0 s.
      throw Error("The web browser did not answer " + method + " within " +
                  std::to_string(commandTimeout_.count() / 1000) + " s.");
    }
    // Each wait is capped at one second, so closed_ and the deadline are checked at least that
    // often.
    if (ReadSome(static_cast<int>(std::min<long long>(left, 1000)))) DispatchBuffered();
  }
  awaited_.erase(id);
  const Message& reply = **slot;
  if (reply.errorMessage) {
    throw Error(method + ": " + *reply.errorMessage);
  }
  return reply.result;
}

void Connection::Poll() {
  if (closed_) return;
  // Everything readable is drained first, so messages that arrived together are dispatched in one
  // pass.
  while (ReadSome(0)) {
  }
  DispatchBuffered();
}

void Connection::WaitForInput(int milliseconds) {
  if (closed_) return;
  if (ReadSome(milliseconds)) Poll();
}

bool Connection::ReadSome(int timeoutMs) {
  if (closed_) return false;
  if (timeoutMs > 0) {
    pollfd p{readFd_, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r <= 0) return false;
  }
  char chunk[65536];
  ssize_t n = read(readFd_, chunk, sizeof chunk);
  if (n > 0) {
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  // End of file or a real error closes the connection; EAGAIN and EINTR only mean nothing was read
  // this time.
  if (n == 0 || (errno != EAGAIN && errno != EINTR)) MarkClosed();
  return false;
}

void Connection::DispatchBuffered() {
  // A handler may call back into the connection and read more; each message leaves the buffer
  // before it is dispatched so that nested reads see a consistent buffer.
  for (;;) {
    size_t end = buffer_.find('\0');
    if (end == std::string::npos) return;
    std::string text = buffer_.substr(0, end);
    // With a buffer of A, NUL, B, the message A is cut out and B waits until its own NUL arrives.
    buffer_.erase(0, end + 1);
    if (Tracing()) fprintf(stderr, "devtools << %.2000s\n", text.c_str());
    if (!text.empty()) Dispatch(ParseMessage(text));
  }
}

void Connection::Dispatch(const Message& message) {
  if (message.kind == Message::Kind::Reply) {
    if (auto it = awaited_.find(message.id); it != awaited_.end()) {
      *it->second = message;
      return;
    }
    if (auto it = pendingReplies_.find(message.id); it != pendingReplies_.end()) {
      // The handler leaves the map before it runs, so it is called at most once even if it reads
      // and dispatches again.
      ReplyHandler handler = std::move(it->second);
      pendingReplies_.erase(it);
      try {
        handler(message);
      } catch (const std::exception&) {
      }
    }
    return;
  }
  if (message.kind != Message::Kind::Event) return;
  auto it = handlers_.find(message.method);
  if (it == handlers_.end()) return;
  // Copied: a handler may register further handlers.
  std::vector<EventHandler> handlers = it->second;
  for (auto& handler : handlers) {
    // A failing event handler must not break the command that happened to read the event.
    try {
      handler(message);
    } catch (const std::exception&) {
    }
  }
}

void Connection::MarkClosed() {
  if (closed_) return;
  closed_ = true;
  // Disabling the notifier stops the event loop from firing again on the ended descriptor.
  if (notifier_) notifier_->setEnabled(false);
  if (onClosed_) onClosed_();
}

}  // namespace quorvel::devtools
