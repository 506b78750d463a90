#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/run_notices.h"

namespace quorvel {

// One active dial-up connection as the dial-up service reports it.
struct DialUpConnection {
  int64_t handle = 0;  // what hanging up needs (the pppd process id)
  std::string name;    // the entry name (the interface, "ppp0")
};

// The dial-up service as the hang-up uses it: a library loaded only for the hang-up, with a
// procedure to list the active connections and one to drop a connection.
class DialUpLibrary {
 public:
  virtual ~DialUpLibrary() = default;

  // Loads the service. Returns the handle as a number, or nullopt when it cannot be loaded.
  virtual std::optional<int> Load() = 0;
  // The address of a procedure of the loaded service as a number; 0 when it has no procedure
  // of that name. Raises quorvel::Error when the look-up itself fails.
  virtual int64_t ProcedureAddress(const std::string& name) = 0;
  // The active connections in the service's order, or nullopt when the listing fails, which
  // includes more connections than `capacity`.
  virtual std::optional<std::vector<DialUpConnection>> EnumConnections(size_t capacity) = 0;
  // Drops one connection. Raises quorvel::Error when it cannot.
  virtual void HangUpConnection(const DialUpConnection& connection) = 0;
  // Releases what Load took; called once after every successful Load.
  virtual void Release() = 0;
};

// The PPP daemon's run folder as the dial-up service. Every running pppd keeps a file
// "ppp<unit>.pid" there with its process id; each such file whose process is a live pppd is
// one connection, in the order of the file names. Hanging up sends that pppd SIGTERM, as
// poff does. The folder "cannot be loaded" when it does not exist.
//
// The numbers the diagnostics show: the handle is the descriptor of the opened folder, the
// procedures "RasEnumConnectionsA" and "RasHangUpA" have the addresses 1 and 2.
//
// A pid file is never trusted on its own: its text must be one process id greater than 0, and
// the process must be alive and be a pppd (its command name), checked through a pidfd that
// the signal then goes to, so that a stale file whose id the system gave to another process
// never gets that process killed.
class PppRunFolder : public DialUpLibrary {
 public:
  // QUORVEL_PPP_RUN_DIR when it is set and not empty, /run otherwise.
  static std::string DefaultFolder();

  explicit PppRunFolder(std::string folder);
  ~PppRunFolder() override;
  PppRunFolder(const PppRunFolder&) = delete;
  PppRunFolder& operator=(const PppRunFolder&) = delete;

  std::optional<int> Load() override;
  int64_t ProcedureAddress(const std::string& name) override;
  std::optional<std::vector<DialUpConnection>> EnumConnections(size_t capacity) override;
  void HangUpConnection(const DialUpConnection& connection) override;
  void Release() override;

  // The process id a pid file's text names, or nullopt when the text is not one decimal
  // number greater than 0 (optionally followed by a line break and more lines).
  static std::optional<int> ParsePidFile(const std::string& text);

 private:
  std::string folder_;
  int folderFd_ = -1;
};

// The number of connections the hang-up can handle in one go; with more, the listing fails
// and nothing is dropped.
constexpr size_t kDialUpConnectionCapacity = 100;

// Drops every active dial-up connection that the service reports. Reports its own failures
// (boxes, not in quiet mode) and its diagnostics through the run's notices; never raises.
void HangUp(DialUpLibrary& library, RunNotices& notices);
// The same with the PPP run folder of this computer.
void HangUp(RunNotices& notices);

}  // namespace quorvel
