#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// The values the switches set for one run. They start false or empty, are set while the
// command line is read, and are only read afterwards. Texts are UTF-8.
struct RunSettings {
  bool quiet = false;          // -Q
  bool visibleWindow = false;  // -V
  bool debugMode = false;      // -D
  bool debugMessages = false;  // -DM
  bool markFlag = false;       // -M
  std::string mark;
  bool noTransliteration = false;          // -T
  bool splitLongMessages = false;          // -B
  bool help = false;                       // -H
  bool hangUp = false;                     // -HU
  bool resultLogging = false;              // -L
  bool proxyFlag = false;                  // -F
  std::string proxyAddress;                // host:port
  std::vector<std::string> scenarioNames;  // -J, in order, repeats kept
  std::string phone;                       // exactly as typed
  bool noPhone = false;
  std::string message;
};

// The per-user values read back from the settings store once per run.
struct StoredSettings {
  std::string scenarioDirectory;      // "PATH"
  std::string logFile;                // "LOGFILE"
  std::string login;                  // "LOGIN"
  std::string password;               // "Pass"
  std::string proxyUser;              // "ProxyUser", read only with -F
  std::string proxyPassword;          // "ProxyPass", read only with -F
  int32_t runTimeLimitSeconds = 180;  // "WAIT"; 0 arms no limit
};

// Where the run stands: the scenario being run and the outcome of the newest send, which the
// final report and the exit status give. Only the run sequence writes it.
struct RunState {
  int32_t result = 0;        // 200 means sent
  std::string errorText;     // appended to a failure report
  std::string scenarioName;  // the current -J name
  std::string scenarioFile;  // the path that name resolved to
};

}  // namespace quorvel
