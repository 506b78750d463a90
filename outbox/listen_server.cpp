// The listener's server: one thread polls the listening socket and every connection, reads
// each request with HttpRequestReader under a deadline, and hands whole requests to a few
// workers. A client that sends slowly or too much is answered and cut off by this thread alone,
// so that the workers, which write files and wait for the disk, only ever see whole requests.

#include "outbox/listen_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace quorvel::outbox {
namespace {

using Clock = std::chrono::steady_clock;

// How long an answered connection is still read (and what it sends thrown away) before it is
// closed: closing a socket with unread bytes resets it, and the client could lose the answer.
constexpr std::chrono::milliseconds kDrainTime{2000};

// Every error answer is a JSON object whose "error" member holds the reason, followed by a
// newline.
HttpResponse ErrorResponse(int status, const std::string& reason) {
  HttpResponse response;
  response.status = status;
  response.body = nlohmann::json({{"error", reason}}).dump() + "\n";
  return response;
}

// One client socket in its single request-answer cycle: kReading feeds the reader, kWorking waits
// on a worker, kWriting sends out, and kDraining discards input until the client closes or
// kDrainTime passes.
struct Connection {
  enum class Phase { kReading, kWorking, kWriting, kDraining };

  Connection(int socket, const HttpLimits& limits, Clock::time_point deadline)
      : fd(socket), reader(limits), deadline(deadline) {}

  int fd;
  HttpRequestReader reader;
  Phase phase = Phase::kReading;
  Clock::time_point deadline;
  // Set once the head check has run, so it runs once per request even though Advance is called
  // after every read.
  bool headChecked = false;
  std::string out;
  // Bytes of out already sent; send may take only part of the answer per call.
  size_t written = 0;
};

}  // namespace

// The localhost match ignores case; numeric hosts are parsed as IPv4, where a first octet of 127
// counts, then as IPv6, where ::1 or a v4-mapped 127.x address counts. Any other name is false.
bool IsLoopbackHost(const std::string& host) {
  std::string lower;
  for (char c : host)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // Bytes 12 to 15 of a v4-mapped address hold the IPv4 address, so byte 12 is its first octet.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// Binds the first resolved address that accepts both bind and listen, reads back the real port
// (different from the argument when it is 0), and makes the wake pipe.
ErrorOr<std::unique_ptr<ListenServer>> ListenServer::Bind(const std::string& host, int port,
                                                          const ListenServerOptions& options,
                                                          HttpHandler handler,
                                                          HttpHeadCheck headCheck) {
  using Result = ErrorOr<std::unique_ptr<ListenServer>>;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int failure = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failure != 0) {
    return Result::Failure(gai_strerror(failure));
  }
  int listening = -1;
  std::string reason = "no address";
  // Tries each resolved address in turn; reason keeps the error of the last failed attempt for the
  // failure message.
  for (addrinfo* at = found; at != nullptr && listening < 0; at = at->ai_next) {
    // Non-blocking, so Accept's loop ends on a failed accept4 once nothing is pending.
    int fd = socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
      listening = fd;
    } else {
      reason = std::strerror(errno);
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (listening < 0) return Result::Failure(reason);
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &size);
  int boundPort = bound.ss_family == AF_INET6
                      ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  // Any byte written to wakeWrite_ makes the poll on wakeRead_ return; Stop and finished workers
  // use this to interrupt a waiting poll.
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(listening);
    return Result::Failure(std::strerror(errno));
  }
  // Built with new because the constructor is private.
  std::unique_ptr<ListenServer> server(new ListenServer(listening, boundPort, wake[0], wake[1]));
  server->options_ = options;
  server->handler_ = std::move(handler);
  server->headCheck_ = std::move(headCheck);
  return server;
}

ListenServer::ListenServer(int listening, int port, int wakeRead, int wakeWrite)
    : listening_(listening), port_(port), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

ListenServer::~ListenServer() {
  if (listening_ >= 0) close(listening_);
  close(wakeRead_);
  close(wakeWrite_);
}

// The loop reads stopping_ after it wakes; the byte written carries no meaning.
void ListenServer::Stop() {
  stopping_ = true;
  char byte = 0;
  // A full pipe already wakes the loop.
  [[maybe_unused]] ssize_t written = write(wakeWrite_, &byte, 1);
}

// The state of one Run: the connections, and the queue between this thread and the workers.
struct ListenServer::Loop {
  explicit Loop(ListenServer& server) : server(server), options(server.options_) {}

  ListenServer& server;
  const ListenServerOptions& options;
  // By the order they came in: the first reading one is the one reading longest.
  std::map<uint64_t, Connection> connections;
  // Ids only grow, so a worker's answer for a connection closed meanwhile finds no entry rather
  // than a newer connection.
  uint64_t nextId = 0;

  // Guards jobs, answers and ending, which the workers share; connections belong to the polling
  // thread alone.
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::pair<uint64_t, HttpRequest>> jobs;
  std::vector<std::pair<uint64_t, HttpResponse>> answers;
  bool ending = false;
  std::vector<std::thread> workers;

  // Takes the oldest job and runs the handler with the mutex released, then posts the answer and
  // writes to the pipe so poll returns. It exits only when ending is set and no jobs remain, so
  // queued jobs are finished first.
  void Work() {
    std::unique_lock lock(mutex);
    for (;;) {
      work.wait(lock, [this] { return ending || !jobs.empty(); });
      if (jobs.empty()) return;
      auto [id, request] = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      HttpResponse response = server.handler_(request);
      lock.lock();
      answers.emplace_back(id, std::move(response));
      char byte = 0;
      [[maybe_unused]] ssize_t written = write(server.wakeWrite_, &byte, 1);
    }
  }

  // Switches to writing with a fresh writeTime deadline; the caller or the next POLLOUT sends the
  // bytes.
  void Answer(Connection& connection, const HttpResponse& response) {
    connection.out = FormatResponse(response);
    connection.written = 0;
    connection.phase = Connection::Phase::kWriting;
    connection.deadline = Clock::now() + options.writeTime;
  }

  void Refuse(Connection& connection, int status, const std::string& reason) {
    std::fprintf(stderr, "quorvel-outbox: listen: refused a request: %s\n", reason.c_str());
    Answer(connection, ErrorResponse(status, reason));
  }

  void Accept() {
    for (;;) {
      int fd = accept4(server.listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      // At the limit, the first entry in id order not waiting on a worker is closed to make room;
      // kWorking connections are never evicted, and if all are, the new socket is closed instead.
      if (connections.size() >= options.maxConnections) {
        auto oldest = std::find_if(connections.begin(), connections.end(), [](const auto& entry) {
          return entry.second.phase != Connection::Phase::kWorking;
        });
        if (oldest == connections.end()) {
          close(fd);
          continue;
        }
        close(oldest->second.fd);
        connections.erase(oldest);
      }
      connections.emplace(
          std::piecewise_construct, std::forward_as_tuple(nextId++),
          std::forward_as_tuple(fd, options.limits, Clock::now() + options.headerTime));
    }
  }

  // Reads what the client sent; false when the connection is to be closed.
  bool Read(uint64_t id, Connection& connection) {
    char buffer[64 * 1024];
    // At most four 64 KiB reads per wakeup, so one fast client cannot hold the loop for long.
    for (int round = 0; round < 4; ++round) {
      ssize_t got = recv(connection.fd, buffer, sizeof buffer, 0);
      if (got == 0) return false;
      // A would-block or interrupted recv keeps the connection; any other error closes it.
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      // A draining connection's bytes are read and dropped, keeping its receive buffer empty so
      // the later close does not reset it.
      if (connection.phase == Connection::Phase::kDraining) continue;
      connection.reader.Feed(std::string_view(buffer, static_cast<size_t>(got)));
      if (!Advance(id, connection)) return true;
    }
    return true;
  }

  // Acts on what the reader has; false once the connection no longer reads a request.
  bool Advance(uint64_t id, Connection& connection) {
    HttpRequestReader& reader = connection.reader;
    if (reader.state() == HttpRequestReader::State::kFailed) {
      Refuse(connection, reader.failureStatus(), reader.failureReason());
      return false;
    }
    // Runs as soon as the headers are in, before any body is read, so a refused request costs no
    // body bytes.
    if (reader.HeadersRead() && !connection.headChecked) {
      connection.headChecked = true;
      if (auto refusal = server.headCheck_(reader.request())) {
        Answer(connection, *refusal);
        return false;
      }
      // The body deadline grows with the expected size; a chunked body is allowed time for the
      // full limit. With the defaults, a 128 KiB Content-Length gets 1 s plus 131072/65536 = 2 s,
      // 3 s in all. A bodyRate of 0 counts as 1.
      size_t body = reader.AnnouncedBody() > 0 ? reader.AnnouncedBody() : options.limits.body;
      connection.deadline = Clock::now() + options.bodyTime +
                            std::chrono::seconds(body / std::max<size_t>(options.bodyRate, 1));
      // The interim 100 Continue goes out only while the body is still to come.
      auto expect = reader.request().Header("Expect");
      if (expect && expect->starts_with("100") &&
          reader.state() == HttpRequestReader::State::kNeedMore) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        // Into an empty socket buffer; a client that misses it sends the body after its pause.
        [[maybe_unused]] ssize_t sent =
            send(connection.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
      }
    }
    if (reader.state() != HttpRequestReader::State::kComplete) return true;
    std::lock_guard lock(mutex);
    // Refused with 503 instead of queued once options.queue jobs are waiting, so the queue stays
    // bounded.
    if (jobs.size() >= options.queue) {
      Refuse(connection, 503, "too many requests waiting");
      return false;
    }
    jobs.emplace_back(id, reader.request());
    connection.phase = Connection::Phase::kWorking;
    // No deadline while a worker holds it, so Expire never cuts off a request being answered.
    connection.deadline = Clock::time_point::max();
    work.notify_one();
    return false;
  }

  // Writes the answer; false when the connection is to be closed.
  static bool Write(Connection& connection) {
    while (connection.written < connection.out.size()) {
      ssize_t sent = send(connection.fd, connection.out.data() + connection.written,
                          connection.out.size() - connection.written, MSG_NOSIGNAL);
      if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      connection.written += static_cast<size_t>(sent);
    }
    // Half-closes after the whole answer: the client sees end of stream while this side still
    // reads for draining.
    shutdown(connection.fd, SHUT_WR);
    connection.out.clear();
    connection.out.shrink_to_fit();
    connection.phase = Connection::Phase::kDraining;
    connection.deadline = Clock::now() + kDrainTime;
    return true;
  }

  // Empties the wake pipe, takes all posted answers under the lock and writes each at once;
  // answers for connections already closed are dropped.
  void TakeAnswers() {
    char bytes[256];
    while (read(server.wakeRead_, bytes, sizeof bytes) > 0) {
    }
    std::vector<std::pair<uint64_t, HttpResponse>> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(answers);
    }
    for (auto& [id, response] : taken) {
      auto found = connections.find(id);
      if (found == connections.end()) continue;
      Answer(found->second, response);
      if (!Write(found->second)) Close(found);
    }
  }

  // Erasing invalidates only this iterator, so callers walking the map take the next one first.
  void Close(std::map<uint64_t, Connection>::iterator at) {
    close(at->second.fd);
    connections.erase(at);
  }

  void Expire(Clock::time_point now) {
    for (auto at = connections.begin(); at != connections.end();) {
      Connection& connection = at->second;
      auto next = std::next(at);
      if (now >= connection.deadline) {
        // A connection still reading gets a 408, tried once right away; any other phase past its
        // deadline is simply closed.
        if (connection.phase == Connection::Phase::kReading) {
          Refuse(connection, 408,
                 connection.reader.HeadersRead() ? "the body came too slowly"
                                                 : "the headers came too slowly");
          if (!Write(connection)) Close(at);
        } else {
          Close(at);
        }
      }
      at = next;
    }
  }

  // These phases still owe a client an answer, so Run keeps looping for them after a stop.
  bool Busy() const {
    return std::any_of(connections.begin(), connections.end(), [](const auto& entry) {
      return entry.second.phase == Connection::Phase::kWorking ||
             entry.second.phase == Connection::Phase::kWriting;
    });
  }

  // Starts at least one worker, then loops until stopped with no answer owed. Each round rebuilds
  // the poll set, waits until the nearest deadline or one second at most, then handles the wake
  // pipe, ready connections, new connections and deadlines in that order.
  void Run() {
    for (int i = 0; i < std::max(options.workers, 1); ++i) workers.emplace_back([this] { Work(); });
    std::vector<pollfd> polled;
    std::vector<uint64_t> ids;
    bool stopped = false;
    while (!stopped || Busy()) {
      if (server.stopping_ && !stopped) {
        // Stopping: no new connections, and none of those still reading is answered.
        stopped = true;
        for (auto at = connections.begin(); at != connections.end();) {
          auto next = std::next(at);
          // Readers are closed at once; every other phase is kept, and the loop goes round again
          // to rebuild the poll set without the closed ones.
          if (at->second.phase == Connection::Phase::kReading) Close(at);
          at = next;
        }
        continue;
      }
      polled.clear();
      ids.clear();
      polled.push_back({server.wakeRead_, POLLIN, 0});
      // poll ignores a negative fd, which keeps the listening socket at index 1 after a stop so
      // connection entries still start at index 2.
      polled.push_back({stopped ? -1 : server.listening_, POLLIN, 0});
      Clock::time_point soonest = Clock::now() + std::chrono::seconds(1);
      for (auto& [id, connection] : connections) {
        // Working connections are not polled; their answers arrive through the wake pipe.
        if (connection.phase == Connection::Phase::kWorking) continue;
        short events = connection.phase == Connection::Phase::kWriting ? POLLOUT : POLLIN;
        polled.push_back({connection.fd, events, 0});
        ids.push_back(id);
        soonest = std::min(soonest, connection.deadline);
      }
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now());
      // The cast truncates to whole milliseconds, so the added millisecond keeps poll from waking
      // just short of a deadline; a deadline already past gives a 1 ms wait.
      poll(polled.data(), polled.size(), static_cast<int>(std::max<int64_t>(wait.count(), 0) + 1));
      if (polled[0].revents != 0) TakeAnswers();
      for (size_t i = 2; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        // Looked up again because TakeAnswers may have closed it during this round.
        auto found = connections.find(ids[i - 2]);
        if (found == connections.end()) continue;
        Connection& connection = found->second;
        bool open = connection.phase == Connection::Phase::kWriting
                        ? Write(connection)
                        : Read(found->first, connection);
        // A read can end in a refusal or head-check answer, which is sent at once instead of
        // waiting for the next POLLOUT.
        if (open && connection.phase == Connection::Phase::kWriting) open = Write(connection);
        if (!open) Close(found);
      }
      if (!stopped && polled[1].revents != 0) Accept();
      Expire(Clock::now());
    }
    {
      // Set under the mutex so a worker between its check and its wait cannot miss the notify.
      std::lock_guard lock(mutex);
      ending = true;
    }
    work.notify_all();
    for (std::thread& worker : workers) worker.join();
    // Draining connections left after the stop are closed without waiting out their drain time.
    for (auto& [id, connection] : connections) close(connection.fd);
    connections.clear();
  }
};

void ListenServer::Run() {
  Loop loop(*this);
  loop.Run();
}

}  // namespace quorvel::outbox
