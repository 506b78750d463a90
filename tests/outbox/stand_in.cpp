// A stand-in for quorvel in the outbox's tests. It answers as the script file of its folder
// (OUTBOX_STAND_IN_DIR) tells it and records every call, so that a test can count what was
// tried and what a gateway would have taken.
//
// The script has one line per phone, or "*" for any phone: "<phone> <action> [text]", where
// the action is
//   sent             prints the success box and exits 200 (recorded as accepted)
//   fail TEXT        prints the failure box and TEXT and exits 0
//   exit N TEXT      prints TEXT and exits N
//   hang             waits until it is killed
//   accept-then-hang records the message as accepted, then waits until it is killed
// Every call appends "<phone>\t<text>" to "calls"; accepted messages go to "accepted" too.
// The script is read on each call, so a test may change it between runs.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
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
    return 200;
  }
  if (action == "hang") Hang();
  if (action == "fail") {
    std::fprintf(stderr, "Ошибка отправки сообщения!\n%s\n", text.c_str());
    return 0;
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
