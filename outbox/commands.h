#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outbox/dispatcher.h"
#include "outbox/spool.h"

namespace quorvel::outbox {

// The program: quorvel-outbox COMMAND [options] [arguments]. Returns the exit status.
int Main(const std::vector<std::string>& all);

// What every command shares: the outbox it works on.
struct CommonOptions {
  std::string outbox;  // --outbox, empty when not given
  bool json = false;   // --json
};

// The outbox the options and the environment choose; prints the error and returns nothing
// when there is none.
std::optional<OutboxChoice> ChosenOutbox(const CommonOptions& options);

// The chosen outbox with its drop folder ready for new messages (send, listen); prints the
// error and returns nothing when there is no outbox or its drop folder cannot be made.
std::optional<OutboxChoice> ChosenDropOutbox(const CommonOptions& options);

// "90", "90s", "15m", "2h", "1d" in seconds; false for anything else.
bool ParseDuration(const std::string& text, Seconds& seconds);

// Messages to queue, one per phone, from one text. Prints an error line for each phone that is
// not one and returns how many were queued; the ids go to *ids.
int QueueMessages(const Spool& spool, const std::vector<std::string>& phones,
                  const Message& pattern, std::vector<std::string>* ids);

// Splits "a,b, c" on commas, blanks around each part removed, empty parts dropped.
std::vector<std::string> SplitList(const std::string& text);

int SendCommand(const std::vector<std::string>& args, CommonOptions common);
int RunCommand(const std::vector<std::string>& args, CommonOptions common, bool serve);
int ListCommand(const std::vector<std::string>& args, CommonOptions common);
int ShowCommand(const std::vector<std::string>& args, CommonOptions common);
int RetryCommand(const std::vector<std::string>& args, CommonOptions common);
int DropCommand(const std::vector<std::string>& args, CommonOptions common);
// Runs quorvel-outbox-listen, which does the work of listen in ReceiveWebhooks.
int ListenCommand(const std::vector<std::string>& args, const CommonOptions& common);
int ReceiveWebhooks(const std::vector<std::string>& args, CommonOptions common);

}  // namespace quorvel::outbox
