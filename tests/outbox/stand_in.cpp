// A stand-in for quorvel in the outbox's tests. It answers as the script file of its folder
// (OUTBOX_STAND_IN_DIR) tells it and records every call, so that a test can count what was
// tried and what a gateway would have taken.
//
// The script has one line per phone, or "*" for any phone: "<phone> <action> [text]", where
// the action is
//   sent             prints the success box, leaves a record "sent" and exits 200 (recorded
//                    as accepted)
//   fail TEXT        prints the failure box and TEXT, leaves a record "refused" with the reason
//                    TEXT and exits 0
//   record OUTCOME TEXT  prints TEXT, leaves a record with that outcome and the reason TEXT and
//                    exits 0 (200 for "sent")
//   raw JSON         leaves JSON as the record, exactly, and exits 0
//   exit N TEXT      prints TEXT and exits N, leaving no record
//   signal N         ends itself with signal N, leaving no record
//   hang             waits until it is killed
//   accept-then-hang records the message as accepted, then waits until it is killed
// A record is left only when QUORVEL_RESULT_FILE names a file, as quorvel does. Every call
// appends "<phone>\t<text>" and the arguments to "calls"; accepted messages go to "accepted"
// too; "record-folders" gets the folder of each record and its mode. The script is read on each
// call, so a test may change it between runs.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Append(const std::string& path, const std::string& line) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  std::string bytes = line + "\n";
  ssize_t ignored = write(fd, bytes.data(), bytes.size());
  (void)ignored;
  fsync(fd);
  close(fd);
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// Leaves the result record where QUORVEL_RESULT_FILE says, when it says.
void LeaveRecord(const std::string& bytes) {
  const char* path = std::getenv("QUORVEL_RESULT_FILE");
  if (path == nullptr || path[0] == '\0') return;
  std::string folder = std::string(path).substr(0, std::string(path).rfind('/'));
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
    Append(std::string(std::getenv("OUTBOX_STAND_IN_DIR")) + "/record-folders",
           folder + " " + mode);
  }
  std::ofstream(path) << bytes;
}

std::string Record(const std::string& outcome, const std::string& reason, const std::string& phone,
                   const std::string& text) {
  bool sent = outcome == "sent";
  nlohmann::json piece = {{"number", 0},      {"scenario", "stand_in"}, {"text", text},
                          {"sent", sent},     {"outcome", outcome},     {"verdict", ""},
                          {"reason", reason}, {"tag", nullptr},         {"httpStatus", nullptr}};
  nlohmann::json record = {{"status", sent ? 200 : 0},
                           {"outcome", outcome},
                           {"reason", reason},
                           {"scenario", "stand_in"},
                           {"phone", phone},
                           {"pieces", {piece}},
                           {"unsent", sent ? "" : text},
                           {"nextPieceNumber", sent ? 1 : 0}};
  return record.dump(2);
}

[[noreturn]] void Hang() {
  while (true) pause();
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("OUTBOX_STAND_IN_DIR");
  if (dir == nullptr) return 99;
  std::vector<std::string> args(argv + 1, argv + argc);
  // The phone is the parameter before "=".
  std::string phone;
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "=") phone = args[i - 1];
  std::stringstream input;
  input << std::cin.rdbuf();
  std::string record = phone + "\t" + Escape(input.str());
  for (const std::string& arg : args) record += "\t" + arg;
  Append(std::string(dir) + "/calls", record);

  std::ifstream script(std::string(dir) + "/script");
  std::string action = "sent", text;
  for (std::string line; std::getline(script, line);) {
    std::istringstream fields(line);
    std::string who, what;
    fields >> who >> what;
    if (who != "*" && who != phone) continue;
    action = what;
    std::getline(fields >> std::ws, text);
    if (who == phone) break;
  }
  if (action == "sent" || action == "accept-then-hang") {
    Append(std::string(dir) + "/accepted", phone + "\t" + Escape(input.str()));
    if (action != "sent") Hang();
    std::fprintf(stderr, "Сообщение успешно отправлено!\n");
    LeaveRecord(Record("sent", "", phone, input.str()));
    return 200;
  }
  if (action == "hang") Hang();
  if (action == "fail") {
    std::fprintf(stderr, "Ошибка отправки сообщения!\n%s\n", text.c_str());
    LeaveRecord(Record("refused", text, phone, input.str()));
    return 0;
  }
  if (action == "record") {
    std::istringstream rest(text);
    std::string outcome, reason;
    rest >> outcome;
    std::getline(rest >> std::ws, reason);
    std::fprintf(stderr, "%s\n", reason.c_str());
    LeaveRecord(Record(outcome, reason, phone, input.str()));
    return outcome == "sent" ? 200 : 0;
  }
  if (action == "raw") {
    LeaveRecord(text);
    return 0;
  }
  if (action == "signal") {
    signal(std::atoi(text.c_str()), SIG_DFL);
    raise(std::atoi(text.c_str()));
    return 97;
  }
  if (action == "exit") {
    std::istringstream rest(text);
    int status = 0;
    rest >> status;
    std::string message;
    std::getline(rest >> std::ws, message);
    std::fprintf(stderr, "%s\n", message.c_str());
    return status;
  }
  return 98;
}
