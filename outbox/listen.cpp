// listen: the HTTP receiver of Alertmanager's webhook. One endpoint, POST /alertmanager; the
// answer tells Alertmanager whether to try again: 2xx once every message is queued and the
// memory of what was queued is written, 4xx for a body that will never be understood, 5xx
// when the outbox could not take the messages or the memory. Only the changes of the alerts
// are queued (AlertMemory), since Alertmanager carries every alert of a group each time.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "outbox/alert_memory_file.h"
#include "outbox/commands.h"
#include "outbox/listen_server.h"
#include "outbox/shown_text.h"
#include "outbox/webhook.h"

namespace quorvel::outbox {
namespace {

struct ListenOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string config;
  std::string portFile;
  size_t maxBody = size_t{256} * 1024;
};

bool ParseAddress(const std::string& text, ListenOptions& options) {
  std::string port = text;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    options.host = text.substr(0, colon);
    if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']')
      options.host = options.host.substr(1, options.host.size() - 2);
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  options.port = std::stoi(port);
  return options.port <= 65535 && !options.host.empty();
}

std::optional<ListenOptions> ParseListenOptions(const std::vector<std::string>& args,
                                                CommonOptions& common) {
  ListenOptions options;
  bool address = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool hasValue = i + 1 < args.size();
    if (args[i] == "--outbox" && hasValue) {
      common.outbox = args[++i];
    } else if (args[i] == "--config" && hasValue) {
      options.config = args[++i];
    } else if (args[i] == "--port-file" && hasValue) {
      options.portFile = args[++i];
    } else if (args[i] == "--max-body" && hasValue &&
               args[i + 1].find_first_not_of("0123456789") == std::string::npos &&
               !args[i + 1].empty() && args[i + 1].size() < 10) {
      options.maxBody = std::stoul(args[++i]);
    } else if (!address && ParseAddress(args[i], options)) {
      address = true;
    } else {
      std::fprintf(stderr, "quorvel-outbox: listen: bad argument \"%s\"\n", args[i].c_str());
      return std::nullopt;
    }
  }
  if (!address || options.config.empty()) {
    std::fprintf(stderr, "quorvel-outbox: listen needs [ADDRESS:]PORT and --config FILE\n");
    return std::nullopt;
  }
  return options;
}

HttpResponse Answer(int status, const nlohmann::json& body) {
  HttpResponse response;
  response.status = status;
  response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return response;
}

// What is refused as soon as the headers are read, before the body is: a request without the
// token (when there is one), then any but POST /alertmanager.
std::optional<HttpResponse> CheckHead(const WebhookConfig& config, const HttpRequest& request) {
  if (!config.token.empty() && !CarriesToken(request, config.token)) {
    std::fprintf(stderr, "quorvel-outbox: listen: refused a request without the token\n");
    HttpResponse refused = Answer(401, {{"error", "the token is missing or wrong"}});
    refused.headers = {{"WWW-Authenticate", "Bearer realm=\"quorvel-outbox\""},
                       {"WWW-Authenticate", "Basic realm=\"quorvel-outbox\""}};
    return refused;
  }
  std::string path = request.target.substr(0, request.target.find('?'));
  if (path != "/alertmanager") return Answer(404, {{"error", "no such path"}});
  if (request.method != "POST") {
    HttpResponse refused = Answer(405, {{"error", "only POST"}});
    refused.headers = {{"Allow", "POST"}};
    return refused;
  }
  return std::nullopt;
}

// Queues the messages of the alerts that changed (or of a reminder), their ids going to
// `ids`, and writes the memory of them. The messages go first and the memory after them: a
// crash or a failure in between costs Alertmanager its answer, so it sends the notification
// again and its changes are queued a second time; the other order would lose them.
ErrorOr<void> QueueChanges(const Spool& spool, const WebhookConfig& config, const Clock& clock,
                           const Webhook& webhook, nlohmann::json& ids) {
  // From reading the memory to writing it back, one webhook at a time.
  AlertMemoryLock lock(spool.root());
  if (!lock.held()) return ErrorOr<void>::Failure(lock.reason());
  ErrorOr<LoadedAlertMemory> loaded = LoadAlertMemory(spool.root(), config.memory);
  if (!loaded) return ErrorOr<void>::Failure(loaded.Reason());
  if (!loaded->note.empty()) {
    std::fprintf(stderr, "quorvel-outbox: listen: %s\n", loaded->note.c_str());
  }
  std::vector<AlertSighting> sightings;
  for (const WebhookAlert& alert : webhook.alerts) sightings.push_back(alert.sighting);
  AlertMemory& memory = loaded->memory;
  const Receiver& receiver = config.receivers.at(webhook.receiver);
  for (size_t index : memory.Take(webhook.receiver, webhook.groupKey, sightings, clock.Now())) {
    for (const Message& message : AlertMessages(webhook.alerts[index], receiver)) {
      std::vector<std::string> queued;
      if (QueueMessages(spool, {message.phone}, message, &queued) != 1) {
        return ErrorOr<void>::Failure("the outbox could not take the messages");
      }
      ids.push_back(queued.front().substr(0, queued.front().find(' ')));
    }
  }
  return SaveAlertMemory(spool.root(), memory);
}

HttpResponse Handle(const Spool& spool, const WebhookConfig& config, const Clock& clock,
                    const HttpRequest& request) {
  if (auto refused = CheckHead(config, request)) return *refused;
  ErrorOr<Webhook> webhook = ReadWebhook(request.body, config);
  if (!webhook) {
    std::fprintf(stderr, "quorvel-outbox: listen: refused a body: %s\n",
                 Shown(webhook.Reason()).c_str());
    return Answer(400, {{"error", webhook.Reason()}});
  }
  if (auto fits = CheckWebhookSize(*webhook, config); !fits) {
    std::fprintf(stderr, "quorvel-outbox: listen: refused a body: %s\n",
                 Shown(fits.Reason()).c_str());
    return Answer(413, {{"error", fits.Reason()}});
  }
  nlohmann::json ids = nlohmann::json::array();
  if (auto queued = QueueChanges(spool, config, clock, *webhook, ids); !queued) {
    std::fprintf(stderr, "quorvel-outbox: listen: %s\n", Shown(queued.Reason()).c_str());
    return Answer(503, {{"error", queued.Reason()}, {"ids", ids}});
  }
  std::fprintf(stderr, "quorvel-outbox: listen: %zu alert(s), queued %zu message(s)\n",
               webhook->alerts.size(), ids.size());
  return Answer(200, {{"queued", ids.size()}, {"ids", ids}});
}

}  // namespace

int ReceiveWebhooks(const std::vector<std::string>& args, CommonOptions common) {
  auto options = ParseListenOptions(args, common);
  if (!options) return 2;
  std::ifstream file(options->config);
  std::stringstream text;
  text << file.rdbuf();
  ErrorOr<WebhookConfig> config =
      file ? ParseWebhookConfig(text.str()) : ErrorOr<WebhookConfig>::Failure("cannot read it");
  if (!config) {
    std::fprintf(stderr, "quorvel-outbox: %s: %s\n", options->config.c_str(),
                 config.Reason().c_str());
    return 1;
  }
  // Beyond this machine anyone who reaches the port could queue messages to the phones.
  if (!IsLoopbackHost(options->host) && config->token.empty()) {
    std::fprintf(stderr,
                 "quorvel-outbox: listen: %s is not a loopback address: a listener beyond this "
                 "machine needs a token (\"token = ...\" in %s)\n",
                 options->host.c_str(), options->config.c_str());
    return 1;
  }
  auto choice = ChosenDropOutbox(common);
  if (!choice) return 1;
  Spool spool(choice->path);
  // The ending signals are taken by this thread; the server's threads never see them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  SystemClock clock;
  ListenServerOptions serverOptions;
  serverOptions.limits.body = options->maxBody;
  auto server = ListenServer::Bind(
      options->host, options->port, serverOptions,
      [&](const HttpRequest& request) { return Handle(spool, *config, clock, request); },
      [&](const HttpRequest& request) { return CheckHead(*config, request); });
  if (!server) {
    std::fprintf(stderr, "quorvel-outbox: cannot listen on %s:%d: %s\n", options->host.c_str(),
                 options->port, server.Reason().c_str());
    return 1;
  }
  int port = (*server)->port();
  if (!options->portFile.empty()) std::ofstream(options->portFile) << port << "\n";
  std::fprintf(stderr, "quorvel-outbox: listening on %s:%d for %s\n", options->host.c_str(), port,
               choice->path.c_str());
  std::thread serving([&] { (*server)->Run(); });
  int received = 0;
  sigwait(&signals, &received);
  (*server)->Stop();
  serving.join();
  return 0;
}

}  // namespace quorvel::outbox
