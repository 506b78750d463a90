/*
 * Runs a cpp-httplib server on its own thread that sends every method at every path to
 * State::Dispatch, which records the request and picks its handler. One mutex in State guards the
 * handlers, the fallback, the recorded requests and the stopping flag, and the server lambdas hold
 * a raw State pointer. The destructor sets stopping and wakes the waiters before it stops the
 * server. That way answers held open by ServeNeverEnding or WaitUntilStopping end, and the thread
 * can be joined.
 */
#include "tests/testing/test_site.h"

#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvel::testing {

// Scans the multimap and returns the first key that is equal without regard to case, so
// Header("content-type") finds a "Content-Type" entry.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::ranges::any_of(headers, [&name](const auto& header) {
    return strcasecmp(header.first.c_str(), name.c_str()) == 0;
  });
}

std::string RecordedRequest::PartContent(const std::string& name) const {
  for (const auto& part : parts) {
    if (part.name == name) return part.content;
  }
  return {};
}

struct TestSite::State {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable stoppingChanged;
  bool stopping = false;
  std::map<std::string, Handler> handlers;
  Handler fallback;
  std::vector<RecordedRequest> requests;

  void Dispatch(const httplib::Request& request, httplib::Response& response) {
    // The handler is copied out under the lock and run after the lock is released. A slow handler
    // then does not block other requests, and a handler that calls Handle or Requests does not
    // deadlock on the non-recursive mutex.
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      RecordedRequest recorded;
      recorded.method = request.method;
      recorded.path = request.path;
      recorded.target = request.target;
      recorded.body = request.body;
      for (const auto& [name, value] : request.headers) recorded.headers.emplace(name, value);
      for (const auto& [name, file] : request.files) {
        recorded.parts.push_back({file.name, file.filename, file.content});
      }
      requests.push_back(std::move(recorded));
      // request.path carries no query, so "/send?phone=1" finds the handler registered for
      // "/send".
      auto it = handlers.find(request.path);
      if (it != handlers.end()) {
        handler = it->second;
      } else {
        handler = fallback;
      }
    }
    if (handler) {
      handler(request, response);
    } else {
      response.status = 404;
      response.set_content("<html><body>not found</body></html>", "text/html");
    }
  }
};

TestSite::TestSite() : state_(std::make_shared<State>()) {
  auto* state = state_.get();
  auto dispatch = [state](const httplib::Request& request, httplib::Response& response) {
    state->Dispatch(request, response);
  };
  state->server.Get(".*", dispatch);
  state->server.Post(".*", dispatch);
  state->server.Put(".*", dispatch);
  state->server.Delete(".*", dispatch);
  state->server.Options(".*", dispatch);
  state->server.Patch(".*", dispatch);
  state->server.set_keep_alive_max_count(100);
  // Stopping waits for open keep-alive connections; a browser still holding one must not make
  // every test wait the default five seconds.
  state->server.set_keep_alive_timeout(1);
  state->server.set_read_timeout(1, 0);
  port_ = state->server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks in its accept loop, hence its own thread. The constructor then polls
  // in 1 ms steps until is_running, so a request made right after construction finds the server
  // listening.
  state->thread = std::thread([state] { state->server.listen_after_bind(); });
  while (!state->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestSite::~TestSite() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Setting the flag under the mutex means a waiter cannot miss it between its predicate check
    // and its wait. notify_all then frees every held-open answer before stop waits for the
    // connections.
    state_->stopping = true;
  }
  state_->stoppingChanged.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string TestSite::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestSite::Handle(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->handlers[path] = std::move(handler);
}

void TestSite::Serve(const std::string& path, const std::string& body,
                     const std::string& contentType) {
  Handle(path, [body, contentType](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, contentType);
  });
}

void TestSite::HandleAll(Handler handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->fallback = std::move(handler);
}

void TestSite::ServeNeverEnding(const std::string& path) {
  auto* state = state_.get();
  Handle(path, [state](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "text/html", [state](size_t offset, httplib::DataSink& sink) {
          // The call at offset 0 writes the opening bytes. Each later call waits up to 200 ms and
          // returns false once stopping is set, which ends the answer.
          if (offset == 0) {
            const char start[] = "<html><body>still loading";
            sink.write(start, sizeof start - 1);
            return true;
          }
          std::unique_lock<std::mutex> lock(state->mutex);
          state->stoppingChanged.wait_for(lock, std::chrono::milliseconds(200),
                                          [state] { return state->stopping; });
          return !state->stopping;
        });
  });
}

// A copy is taken under the lock, so callers can read it while requests keep arriving.
std::vector<RecordedRequest> TestSite::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> TestSite::RequestsTo(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const auto& request : state_->requests) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

void TestSite::ClearRequests() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->requests.clear();
}

void TestSite::WaitUntilStopping(int milliseconds) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stoppingChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [this] { return state_->stopping; });
}

}  // namespace quorvel::testing
