// quorvel-demo-gateway: a local web-SMS site to try quorvel and its example scenarios on.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "examples/gateway/gateway.h"

namespace {

using quorvel::demo::DemoGateway;

// Writes the port into a temporary file beside the target and renames it, so that a script
// polling for the file never reads half of it.
bool WritePortFile(const std::string& path, int port) {
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  quorvel::demo::GatewayOptions options;
  quorvel::demo::GatewayRequest request = quorvel::demo::GatewayRequest::kServe;
  std::string error;
  if (!quorvel::demo::ParseGatewayArguments(argc, argv, &options, &request, &error)) {
    std::fprintf(stderr, "quorvel-demo-gateway: %s\n\n%s", error.c_str(),
                 quorvel::demo::kGatewayUsage);
    return 2;
  }
  if (request == quorvel::demo::GatewayRequest::kHelp) {
    std::fputs(quorvel::demo::kGatewayUsage, stdout);
    return 0;
  }
  if (request == quorvel::demo::GatewayRequest::kVersion) {
    std::fputs("quorvel-demo-gateway " QUORVEL_VERSION_TEXT "\n", stdout);
    return 0;
  }

  // SIGINT and SIGTERM are taken by one thread with sigwait, so the server is stopped from an
  // ordinary thread instead of a signal handler. SIGUSR1 is how the main thread wakes that
  // thread when the server ended on its own. The mask is set before any thread exists so that
  // every server thread inherits it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto gateway = DemoGateway::Create(options, &error);
  if (!gateway) {
    std::fprintf(stderr, "quorvel-demo-gateway: %s\n", error.c_str());
    return 1;
  }
  // The port file comes last: a script that waits for it finds everything else in place.
  std::printf("quorvel-demo-gateway: listening on http://127.0.0.1:%d\n", gateway->port());
  std::fflush(stdout);
  if (!options.portFile.empty() && !WritePortFile(options.portFile, gateway->port())) {
    std::fprintf(stderr, "quorvel-demo-gateway: cannot write the port file %s\n",
                 options.portFile.c_str());
    return 1;
  }

  std::atomic<bool> served{false};
  std::atomic<int> stopSignal{0};
  std::thread waiter([&] {
    // A SIGUSR1 from outside, while the server still runs, is not a stop.
    int signalNumber = 0;
    do {
      sigwait(&stopSignals, &signalNumber);
    } while (signalNumber == SIGUSR1 && !served);
    if (signalNumber == SIGUSR1) return;  // woken by main after the server ended on its own
    stopSignal = signalNumber;
    // Stop until the server has really ended: a stop that comes before the server loop has
    // started would otherwise be lost.
    while (!served) {
      gateway->Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  bool ok = gateway->Run();
  served = true;
  if (stopSignal == 0) pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();

  if (stopSignal != 0) {
    std::printf("quorvel-demo-gateway: stopped\n");
    return 0;
  }
  std::fprintf(stderr, "quorvel-demo-gateway: the server ended unexpectedly\n");
  return ok ? 0 : 1;
}
