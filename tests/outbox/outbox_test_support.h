#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace quorvel::testing {

// The files of an outbox folder that are messages: every name that does not begin with a dot
// (temporary files do).
inline size_t CountFiles(const std::string& folder) {
  size_t count = 0;
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator(folder, failure)) {
    count += entry.path().filename().string()[0] != '.';
  }
  return count;
}

// Waits for a condition that a running process brings about. The limit only keeps a broken
// build from hanging the suite.
inline bool WaitFor(const std::function<bool()>& condition, int limitSeconds = 180) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A message file as send writes it, for the files a test puts into an outbox's folder by hand.
inline std::string MessageFile(const std::string& id, const std::string& state,
                               const std::string& phone, const std::string& scenario,
                               const std::string& text) {
  return "Id: " + id + "\nState: " + state + "\nPhone: " + phone + "\nScenario: " + scenario +
         "\nCreated: 2026-12-13T15:45:01Z\nNext-Attempt: 2026-12-13T15:45:01Z\nText:\n" + text;
}

}  // namespace quorvel::testing
