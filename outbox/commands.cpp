/*
 * Parses the quorvel-outbox command line and runs the chosen command. Main takes common options
 * before the command name, and each command function takes them again among its own. send builds
 * one pattern Message, checks its scenarios, text and pieces, and drops one copy per valid phone.
 * run and serve parse a retry policy, act as the outbox owner, prepare the spool, then make one
 * dispatcher pass or serve. listen replaces the process with the receiver program. Exit codes are
 * 0, 1 for failure and 2 for usage or too many pieces.
 */
#include "outbox/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "outbox/owner.h"
#include "outbox/piece_cap.h"
#include "outbox/program_sender.h"
#include "outbox/serve.h"
#include "outbox/shown_text.h"
#include "support/base/exec_arguments.h"
#include "support/base/text_utils.h"

namespace quorvel::outbox {
namespace {

constexpr const char* kSystemOutbox = "/var/spool/quorvel";
// Upper bound, 1 MiB, on a message read from a file or standard input.
constexpr size_t kMaxText = 1 << 20;

const char kUsage[] =
    "Usage: quorvel-outbox COMMAND [--outbox DIR] [options] [arguments]\n"
    "  send -J SCENARIO [-J SCENARIO]... [-T] [-B] [--max-pieces N] PHONE[,PHONE...]\n"
    "       MESSAGE...|= FILE|-\n"
    "  run [--first-retry D] [--max-retry D] [--max-age D] [--rate N] [--attempt-time D]\n"
    "      [--max-pieces N] [--keep-damaged D]\n"
    "  serve (the options of run)\n"
    "  list [--json] [--state STATE]\n"
    "  show [--json] ID\n"
    "  retry ID\n"
    "  drop ID\n"
    "  listen [ADDRESS:]PORT --config FILE [--max-body BYTES]\n"
    "  --help | --version\n"
    "See quorvel-outbox(1).\n";

std::string ProgramFolder() {
  char self[4096];
  // readlink writes no terminator, so the length n builds the string; on failure "." makes the
  // candidates relative to the working folder.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// An empty problem prints only the usage, as Main does when no command is given.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "quorvel-outbox: %s\n", Shown(problem).c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// Takes --outbox DIR, --outbox=DIR and --json at args[i]; true when it took one.
bool TakeCommon(const std::vector<std::string>& args, size_t& i, CommonOptions& common) {
  // --outbox as the last word has no value and is not taken here.
  if (args[i] == "--outbox" && i + 1 < args.size()) {
    common.outbox = args[++i];
    return true;
  }
  if (args[i].starts_with("--outbox=")) {
    // 9 is the length of "--outbox=".
    common.outbox = args[i].substr(9);
    return true;
  }
  if (args[i] == "--json") {
    common.json = true;
    return true;
  }
  return false;
}

bool ReadStream(std::FILE* stream, std::string& text) {
  char buffer[65536];
  size_t n;
  // The size is checked after each chunk; a text of exactly 1 MiB passes.
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
    text.append(buffer, n);
    if (text.size() > kMaxText) return false;
  }
  // End of file succeeds; a read error fails even after some data.
  return !std::ferror(stream);
}

// The message of send: words joined by blanks, "= FILE" or "-" for standard input.
ErrorOr<std::string> ReadMessageText(const std::vector<std::string>& words) {
  std::string text;
  // Only a lone "-" means standard input.
  if (words.size() == 1 && words[0] == "-") {
    if (ReadStream(stdin, text)) return text;
    return ErrorOr<std::string>::Failure(
        "cannot read the message from standard input (or it is over 1 MiB)");
  }
  if (!words.empty() && words[0] == "=") {
    std::string name;
    // The words after "=" are joined by blanks to rebuild a name the shell split; "=" alone gives
    // an empty name, which fails.
    for (size_t i = 1; i < words.size(); ++i) name += (i > 1 ? " " : "") + words[i];
    std::FILE* file = name.empty() ? nullptr : std::fopen(name.c_str(), "rb");
    bool read = file != nullptr && ReadStream(file, text);
    if (file != nullptr) std::fclose(file);
    if (read) return text;
    return ErrorOr<std::string>::Failure("cannot read the message file \"" + name +
                                         "\" (or it is over 1 MiB)");
  }
  for (size_t i = 0; i < words.size(); ++i) text += (i > 0 ? " " : "") + words[i];
  return text;
}

// quorvel reads the two characters \n as a line break and trims blanks and line breaks at both
// ends, so a text of nothing else would reach it empty.
bool IsBlank(const std::string& text) {
  // Each two-character \n becomes a blank first, so "\n\n " counts as blank.
  return ReplaceAll(text, "\\n", " ").find_first_not_of(" \t\r\n") == std::string::npos;
}

// The value of --max-pieces: a whole number from 1 to the largest cap.
bool ParseMaxPieces(const std::string& value, int& pieces) {
  // At most four digits keeps stoi in range; 0 and values above kLargestMaxPieces fail the range
  // check.
  if (value.empty() || value.size() > 4 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return false;
  pieces = std::stoi(value);
  return pieces >= 1 && pieces <= kLargestMaxPieces;
}

ErrorOr<void> ParsePolicyOption(const std::vector<std::string>& args, size_t& i,
                                RetryPolicy& policy, int& attemptTime) {
  const std::string& name = args[i];
  // Every option here takes a value, so a name as the last word fails.
  if (i + 1 >= args.size()) return ErrorOr<void>::Failure(name + " needs a value");
  const std::string& value = args[++i];
  Seconds seconds = 0;
  bool ok = true;
  // Up to six digits, so stoi cannot overflow.
  if (name == "--rate") {
    ok = value.find_first_not_of("0123456789") == std::string::npos && !value.empty() &&
         value.size() < 7;
    if (ok) policy.perScenarioPerMinute = std::stoi(value);
  } else if (name == "--max-pieces") {
    ok = ParseMaxPieces(value, policy.maxPieces);
  } else if (!ParseDuration(value, seconds) || seconds <= 0) {
    ok = false;
  } else if (name == "--first-retry") {
    policy.firstDelay = seconds;
  } else if (name == "--max-retry") {
    policy.maxDelay = seconds;
  } else if (name == "--max-age") {
    policy.maxAge = seconds;
  } else if (name == "--keep-damaged") {
    policy.keepDamaged = seconds;
  } else if (name == "--attempt-time") {
    // Capped at a day so the value fits an int.
    attemptTime = static_cast<int>(std::min<Seconds>(seconds, 86400));
  } else {
    return ErrorOr<void>::Failure("unknown option " + name);
  }
  if (ok) return {};
  return ErrorOr<void>::Failure("bad value \"" + value + "\" for " + name);
}

}  // namespace

std::optional<OutboxChoice> ChosenOutbox(const CommonOptions& options) {
  ErrorOr<OutboxChoice> choice = ChooseOutbox(options.outbox, kSystemOutbox);
  if (!choice) {
    std::fprintf(stderr, "quorvel-outbox: %s\n", choice.Reason().c_str());
    return std::nullopt;
  }
  return choice.ReleaseValue();
}

std::optional<OutboxChoice> ChosenDropOutbox(const CommonOptions& options) {
  auto choice = ChosenOutbox(options);
  if (!choice) return std::nullopt;
  // A failed drop preparation ends the command before any message is written.
  if (auto prepared = Spool(choice->path).PrepareDrop(); !prepared) {
    std::fprintf(stderr, "quorvel-outbox: %s\n", prepared.Reason().c_str());
    return std::nullopt;
  }
  return choice;
}

bool ParseDuration(const std::string& text, Seconds& seconds) {
  // Twelve characters at most keeps stoll and the product in range. A bare number is seconds, and
  // a suffix must be exactly s, m, h or d: "90m" gives 5400 and "2d" gives 172800, while "5ms"
  // fails.
  if (text.empty() || text.size() > 12) return false;
  size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0) return false;
  std::string unit = digits == std::string::npos ? "s" : text.substr(digits);
  Seconds value = std::stoll(text.substr(0, digits));
  Seconds scale = unit == "s" ? 1 : unit == "m" ? 60 : unit == "h" ? 3600 : unit == "d" ? 86400 : 0;
  seconds = value * scale;
  return scale != 0;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  // Blanks around commas and empty parts are dropped: " a, ,b " gives a and b.
  for (std::string part; std::getline(in, part, ',');) {
    if (std::string trimmed = Trim(part); !trimmed.empty()) parts.push_back(trimmed);
  }
  return parts;
}

int QueueMessages(const Spool& spool, const std::vector<std::string>& phones,
                  const Message& pattern, std::vector<std::string>* ids) {
  SystemClock clock;
  int queued = 0;
  for (const std::string& phone : phones) {
    auto normal = NormalizePhone(phone);
    // A bad phone is reported and skipped; the other phones are still queued.
    if (!normal) {
      std::fprintf(stderr, "quorvel-outbox: not a phone number: \"%s\"\n", Shown(phone).c_str());
      continue;
    }
    Message message = pattern;
    Seconds now = clock.Now();
    // The clock is read per phone, so each message gets its own id and times.
    message.id = NewMessageId(now);
    message.state = State::Incoming;
    message.phone = *normal;
    message.created = message.since = message.nextAttempt = now;
    // Who wrote the file, for the log of the service that takes it in.
    message.queuedBy = getuid();
    message.AddEvent(now, "handed over");
    if (auto dropped = spool.Drop(message); !dropped) {
      std::fprintf(stderr, "quorvel-outbox: %s\n", dropped.Reason().c_str());
      continue;
    }
    ++queued;
    // One line of id and phone for each queued message, printed by SendCommand.
    ids->push_back(message.id + " " + message.phone);
  }
  return queued;
}

int SendCommand(const std::vector<std::string>& args, CommonOptions common) {
  Message pattern;
  int maxPieces = kDefaultMaxPieces;
  size_t i = 0;
  // Options come first; "--" or the first word not starting with "-" ends them and is taken as the
  // phone list.
  for (; i < args.size(); ++i) {
    if (TakeCommon(args, i, common)) continue;
    if (args[i] == "-T") {
      pattern.asTyped = true;
    } else if (args[i] == "-B") {
      pattern.allPieces = true;
    } else if (args[i] == "-J" && i + 1 < args.size()) {
      const std::string& name = args[++i];
      if (auto checked = CheckScenarioName(name); !checked) return Usage(checked.Reason());
      pattern.scenarios.push_back(name);
    } else if (args[i] == "-J") {
      return Usage("-J needs a scenario name");
    } else if (args[i] == "--max-pieces") {
      if (i + 1 >= args.size() || !ParseMaxPieces(args[i + 1], maxPieces))
        return Usage("--max-pieces needs a number from 1 to " + std::to_string(kLargestMaxPieces));
      ++i;
    } else if (args[i] == "--") {
      ++i;
      break;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      // No phone begins with "-": a switch quorvel-outbox does not know would only be taken
      // for a phone, or passed on to fail every attempt.
      return Usage("unknown option " + args[i]);
    } else {
      break;
    }
  }
  // A phone and at least one word of message must follow.
  if (i + 1 >= args.size()) return Usage("send needs a phone and a message");
  // quorvel sends nothing without a scenario: such a message could never go.
  if (pattern.scenarios.empty()) return Usage("send needs a scenario (-J)");
  std::vector<std::string> phones = SplitList(args[i]);
  ErrorOr<std::string> text =
      ReadMessageText({args.begin() + static_cast<long>(i) + 1, args.end()});
  if (!text) {
    std::fprintf(stderr, "quorvel-outbox: %s\n", text.Reason().c_str());
    return 1;
  }
  pattern.text = text.ReleaseValue();
  if (IsBlank(pattern.text)) {
    std::fprintf(stderr, "quorvel-outbox: the message is empty\n");
    return 1;
  }
  // Exits with 2 before any outbox is chosen.
  if (std::optional<std::string> tooLong = TooManyPieces(pattern, maxPieces)) {
    std::fprintf(stderr, "quorvel-outbox: not queued: %s\n", tooLong->c_str());
    return 2;
  }
  if (phones.empty()) return Usage("no phone given");
  auto choice = ChosenDropOutbox(common);
  if (!choice) return 1;
  Spool spool(choice->path);
  std::vector<std::string> ids;
  int queued = QueueMessages(spool, phones, pattern, &ids);
  for (const std::string& line : ids) std::printf("%s\n", line.c_str());
  if (queued > 0) std::printf("queued in %s (%s)\n", choice->path.c_str(), choice->source.c_str());
  // Exits 0 when at least one message was queued, even if other phones failed.
  return queued > 0 ? 0 : 1;
}

int RunCommand(const std::vector<std::string>& args, CommonOptions common, bool serve) {
  RetryPolicy policy;
  int attemptTime = 600;
  // The command as given, the outbox aside, for the advice to run it as another user.
  std::string command = serve ? "serve" : "run";
  for (size_t i = 0; i < args.size(); ++i) {
    if (TakeCommon(args, i, common)) continue;
    size_t first = i;
    if (auto taken = ParsePolicyOption(args, i, policy, attemptTime); !taken) {
      return Usage(taken.Reason());
    }
    // The option's name and value are appended to the command text.
    for (size_t j = first; j <= i; ++j) command += " " + args[j];
  }
  auto choice = ChosenOutbox(common);
  if (!choice) return 1;
  // Nothing in the spool is read before this switch of user.
  if (auto acting = ActAsOutboxOwner(*choice, command); !acting) {
    std::fprintf(stderr, "quorvel-outbox: %s\n", acting.Reason().c_str());
    return 1;
  }
  Spool spool(choice->path);
  if (auto readable = spool.CheckReadable(); !readable) {
    std::fprintf(stderr, "quorvel-outbox: %s\n", readable.Reason().c_str());
    return 1;
  }
  if (auto prepared = spool.Prepare(); !prepared) {
    std::fprintf(stderr, "quorvel-outbox: %s\n", prepared.Reason().c_str());
    return 1;
  }
  SystemClock clock;
  ProgramSender sender(DefaultProgram(), attemptTime);
  Dispatcher dispatcher(spool, clock, sender, policy);
  // serve returns Serve's code; run makes one pass and exits 0.
  if (serve) return Serve(spool, dispatcher, clock);
  dispatcher.Pass();
  return 0;
}

int ListenCommand(const std::vector<std::string>& args, const CommonOptions& common) {
  // The receiver lives beside this program (a build) or in the package's libexec folder.
  std::string self = ProgramFolder();
  std::vector<std::string> candidates = {
      self + "/quorvel-outbox-listen",
      self + "/../" QUORVEL_OUTBOX_LIBEXEC "/quorvel-outbox-listen"};
  std::vector<std::string> argv = {"quorvel-outbox-listen"};
  // --outbox is passed on explicitly, because Main consumed it before the command name.
  if (!common.outbox.empty()) argv.insert(argv.end(), {"--outbox", common.outbox});
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers = ExecPointers(argv);
  // execv returns only on failure, so the next candidate is tried only when the previous one could
  // not run; errno comes from the last attempt.
  for (const std::string& path : candidates) execv(path.c_str(), pointers.data());
  std::fprintf(stderr, "quorvel-outbox: cannot run %s: %s\n", candidates.back().c_str(),
               std::strerror(errno));
  return 1;
}

int Main(const std::vector<std::string>& all) {
  CommonOptions common;
  size_t i = 0;
  while (i < all.size() && TakeCommon(all, i, common)) ++i;
  if (i >= all.size()) return Usage("");
  const std::string& command = all[i];
  std::vector<std::string> args(all.begin() + static_cast<long>(i) + 1, all.end());
  if (command == "send") return SendCommand(args, common);
  if (command == "run") return RunCommand(args, common, false);
  if (command == "serve") return RunCommand(args, common, true);
  if (command == "list") return ListCommand(args, common);
  if (command == "show") return ShowCommand(args, common);
  if (command == "retry") return RetryCommand(args, common);
  if (command == "drop") return DropCommand(args, common);
  if (command == "listen") return ListenCommand(args, common);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::fputs("quorvel-outbox " QUORVEL_VERSION_TEXT "\n", stdout);
    return 0;
  }
  return Usage("unknown command \"" + command + "\"");
}

}  // namespace quorvel::outbox
