// list, show, retry and drop: the commands a person or a script uses to look into the outbox.

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "outbox/commands.h"
#include "outbox/owner.h"
#include "outbox/shown_text.h"

namespace quorvel::outbox {
namespace {

nlohmann::json ToJson(const Message& m) {
  return {{"id", m.id},
          {"state", StateName(m.state)},
          {"phone", m.phone},
          {"scenarios", m.scenarios},
          {"as_typed", m.asTyped},
          {"all_pieces", m.allPieces},
          {"created", FormatTime(m.created)},
          {"attempts", m.attempts},
          {"next_attempt", FormatTime(m.nextAttempt)},
          {"may_have_been_sent", m.maybeSent},
          {"reason", m.reason},
          {"history", m.history},
          {"text", m.text},
          {"next_piece", m.nextPiece},
          {"unsent", m.nextPiece > 0 ? nlohmann::json(m.unsent) : nlohmann::json(nullptr)}};
}

// list's columns: the creation time always, and the next attempt only for a message that
// waits for one, so that no column changes its meaning from line to line.
void PrintListHeader() {
  std::printf("%-32s %-8s %-16s %8s  %-20s  %-20s  %s\n", "ID", "STATE", "PHONE", "ATTEMPTS",
              "CREATED", "NEXT ATTEMPT", "REASON");
}

void PrintListLine(const Message& m) {
  std::string next = m.state == State::Queued ? FormatTime(m.nextAttempt) : "-";
  std::string reason = m.maybeSent ? "(may have been sent) " + m.reason : m.reason;
  std::printf("%-32s %-8s %-16s %8d  %-20s  %-20s  %s\n", m.id.c_str(), StateName(m.state),
              m.phone.c_str(), m.attempts, FormatTime(m.created).c_str(), next.c_str(),
              Shown(reason).c_str());
}

std::string CurrentUser() {
  struct passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(getuid());
}

int Fail(const std::string& problem) {
  std::fprintf(stderr, "quorvel-outbox: %s\n", Shown(problem).c_str());
  return 1;
}

// Parses "[--outbox DIR] [--json] ID" and finds the folder the message is in. No lock is
// taken here: retry and drop take the message's lock before they change it, and show reads a
// file that is only ever replaced whole.
struct Target {
  std::string problem;
  std::optional<Spool> spool;
  State folder = State::Queued;
  std::string id;
};

// Who a command acts as: show reads as its caller; retry and drop, which write, act as the
// outbox's owner when root runs them.
enum class Acting { AsCaller, AsOwner };

Target FindTarget(const std::vector<std::string>& args, CommonOptions& common, Acting acting,
                  const std::string& command) {
  Target target;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--outbox" && i + 1 < args.size()) {
      common.outbox = args[++i];
    } else if (args[i] == "--json") {
      common.json = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != 1) {
    target.problem = "give one message id";
    return target;
  }
  auto choice = ChosenOutbox(common);
  if (!choice) {
    target.problem = "no outbox";
    return target;
  }
  if (acting == Acting::AsOwner) {
    if (auto owner = ActAsOutboxOwner(*choice, command + " " + rest[0]); !owner) {
      target.problem = owner.Reason();
      return target;
    }
  }
  target.spool.emplace(choice->path);
  if (auto readable = target.spool->CheckReadable(); !readable) {
    target.problem = readable.Reason();
    return target;
  }
  ErrorOr<std::pair<State, std::string>> found = target.spool->Find(rest[0]);
  if (!found) {
    target.problem = found.Reason();
    return target;
  }
  target.folder = found->first;
  target.id = found->second;
  return target;
}

}  // namespace

int ListCommand(const std::vector<std::string>& args, CommonOptions common) {
  std::optional<State> only;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--outbox" && i + 1 < args.size()) {
      common.outbox = args[++i];
    } else if (args[i] == "--json") {
      common.json = true;
    } else if (args[i] == "--state" && i + 1 < args.size() && StateFromName(args[i + 1])) {
      only = StateFromName(args[++i]);
    } else {
      return Fail("list takes --json, --state STATE and --outbox DIR");
    }
  }
  auto choice = ChosenOutbox(common);
  if (!choice) return 1;
  Spool spool(choice->path);
  // The private part of the system outbox is the service's; others see only that.
  if (auto readable = spool.CheckReadable(); !readable) return Fail(readable.Reason());
  nlohmann::json all = nlohmann::json::array();
  if (!common.json) PrintListHeader();
  for (State state : {State::Incoming, State::Queued, State::Sending, State::Failed, State::Sent}) {
    if (only && *only != state) continue;
    for (const std::string& name : spool.Names(state)) {
      ErrorOr<Message> m = spool.Load(state, name);
      if (!m) {
        if (!common.json) {
          std::printf("%-32s %-8s unreadable: %s\n", Shown(name).c_str(), StateName(state),
                      Shown(m.Reason()).c_str());
        }
        continue;
      }
      if (common.json) {
        all.push_back(ToJson(*m));
        continue;
      }
      PrintListLine(*m);
    }
  }
  if (common.json)
    std::printf("%s\n", all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}

int ShowCommand(const std::vector<std::string>& args, CommonOptions common) {
  Target target = FindTarget(args, common, Acting::AsCaller, "show");
  if (target.id.empty()) return Fail(target.problem);
  ErrorOr<Message> m = target.spool->Load(target.folder, target.id);
  if (!m) return Fail(target.id + ": " + m.Reason());
  if (common.json) {
    std::printf("%s\n",
                ToJson(*m).dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    // The file as a person reads it, its text's lines kept; a text with the terminal's escape
    // sequences shows them instead of obeying them.
    const std::string shown = Shown(FormatMessage(*m), LineBreaks::Kept);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    if (!m->text.ends_with('\n')) std::printf("\n");
  }
  return 0;
}

int RetryCommand(const std::vector<std::string>& args, CommonOptions common) {
  // Asked before the command may become the outbox's owner: the history names who asked.
  const std::string asker = CurrentUser();
  Target target = FindTarget(args, common, Acting::AsOwner, "retry");
  if (target.id.empty()) return Fail(target.problem);
  if (target.folder != State::Failed && target.folder != State::Queued)
    return Fail(target.id + " is " + StateName(target.folder) +
                "; only failed and queued messages are retried");
  MessageLock lock(*target.spool, target.id);
  if (!lock.held()) return Fail(target.id + " is being sent right now");
  ErrorOr<Message> m = target.spool->Load(target.folder, target.id);
  if (!m) return Fail(target.id + ": " + m.Reason());
  Seconds now = SystemClock().Now();
  m->state = State::Queued;
  m->nextAttempt = m->since = now;
  m->AddEvent(now, "retry asked by " + asker);
  if (auto stored = target.spool->Store(*m, target.folder); !stored) return Fail(stored.Reason());
  std::printf("%s queued again\n", m->id.c_str());
  return 0;
}

int DropCommand(const std::vector<std::string>& args, CommonOptions common) {
  Target target = FindTarget(args, common, Acting::AsOwner, "drop");
  if (target.id.empty()) return Fail(target.problem);
  MessageLock lock(*target.spool, target.id);
  if (!lock.held()) return Fail(target.id + " is being sent right now");
  if (auto removed = target.spool->Remove(target.folder, target.id); !removed) {
    return Fail(removed.Reason());
  }
  lock.Discard();
  std::printf("%s dropped\n", target.id.c_str());
  return 0;
}

}  // namespace quorvel::outbox
