#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "outbox/listen_http.h"
#include "support/base/error_or.h"

namespace quorvel::outbox {

// How long a client may take and how many may wait. One thread reads every connection, so a
// slow client costs a connection slot and never a worker: the workers get only whole requests.
struct ListenServerOptions {
  HttpLimits limits;
  // From the connection to the end of the headers.
  std::chrono::milliseconds headerTime{5000};
  // From the end of the headers to the end of the body: this, plus one second for each
  // `bodyRate` bytes the body may have.
  std::chrono::milliseconds bodyTime{1000};
  size_t bodyRate = size_t{64} * 1024;
  // For writing the answer.
  std::chrono::milliseconds writeTime{5000};
  // Open connections; beyond them the one that has been reading longest is closed.
  size_t maxConnections = 256;
  // Threads that answer whole requests, and the requests that may wait for them (503 beyond).
  int workers = 2;
  size_t queue = 64;
};

// Answers a whole request (called on a worker thread).
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
// Looks at a request whose headers are read, before its body is: an answer refuses it at once
// (the body is not read), nothing lets it go on.
using HttpHeadCheck = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

// An HTTP/1.1 server for the listener: one answer per connection, then the connection is closed.
class ListenServer {
 public:
  // Binds HOST:PORT (port 0: any free port). Fails with why it could not.
  static ErrorOr<std::unique_ptr<ListenServer>> Bind(const std::string& host, int port,
                                                     const ListenServerOptions& options,
                                                     HttpHandler handler, HttpHeadCheck headCheck);
  ~ListenServer();
  ListenServer(const ListenServer&) = delete;
  ListenServer& operator=(const ListenServer&) = delete;

  int port() const { return port_; }
  // Serves until Stop(); the answers being made are finished first.
  void Run();
  // May be called from any thread.
  void Stop();

 private:
  struct Loop;
  ListenServer(int listening, int port, int wakeRead, int wakeWrite);

  int listening_;
  int port_;
  int wakeRead_;
  int wakeWrite_;
  std::atomic<bool> stopping_{false};
  ListenServerOptions options_;
  HttpHandler handler_;
  HttpHeadCheck headCheck_;
};

// Whether HOST names this machine only: 127.0.0.0/8, ::1 (or ::ffff:127.x.y.z), or localhost.
bool IsLoopbackHost(const std::string& host);

}  // namespace quorvel::outbox
