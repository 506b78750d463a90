#include "support/qt_messages.h"

#include <QtGlobal>
#include <deque>
#include <mutex>
#include <thread>

#include "support/text_codec.h"

namespace quorvel {
namespace {

// Enough for the messages of a start-up; a flood beyond it is dropped, oldest kept.
constexpr size_t kQueueLimit = 200;

struct Router {
  std::mutex mutex;
  std::deque<std::string> queue;
  std::function<void(const std::string&)> sink;
  std::thread::id sinkThread;
  bool delivering = false;  // a sink that makes Qt speak must not recurse into itself
};

Router& TheRouter() {
  static Router* router = new Router;  // never destroyed: Qt may speak during the exit
  return *router;
}

// Hands the queue to the sink when called on the sink's thread.
void Deliver(Router& router) {
  std::unique_lock<std::mutex> lock(router.mutex);
  if (!router.sink || router.delivering || std::this_thread::get_id() != router.sinkThread) {
    return;
  }
  router.delivering = true;
  while (!router.queue.empty()) {
    std::string entry = std::move(router.queue.front());
    router.queue.pop_front();
    auto sink = router.sink;
    lock.unlock();
    sink(entry);
    lock.lock();
  }
  router.delivering = false;
}

void Handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const char* kind = "debug";
  switch (type) {
    case QtDebugMsg:
      kind = "debug";
      break;
    case QtInfoMsg:
      kind = "info";
      break;
    case QtWarningMsg:
      kind = "warning";
      break;
    case QtCriticalMsg:
      kind = "critical";
      break;
    case QtFatalMsg:
      kind = "fatal";
      break;
  }
  Router& router = TheRouter();
  {
    std::lock_guard<std::mutex> lock(router.mutex);
    if (router.queue.size() < kQueueLimit) {
      router.queue.push_back(QtMessageEntry(kind, message.toStdString()));
    }
  }
  Deliver(router);
}

}  // namespace

std::string QtMessageEntry(const char* kind, const std::string& text) {
  return std::string("Qt ") + kind + ": " + UserTextToUtf8(text);
}

void InstallQtMessageHandler() { qInstallMessageHandler(Handle); }

void SetQtMessageSink(std::function<void(const std::string& entry)> sink) {
  Router& router = TheRouter();
  {
    std::lock_guard<std::mutex> lock(router.mutex);
    router.sink = std::move(sink);
    router.sinkThread = std::this_thread::get_id();
  }
  Deliver(router);
}

}  // namespace quorvel
