// Request headers as the browser can send them: what a scenario wrote, and a note for every
// line the browser refuses or changes.
#include "browser/request_headers.h"

#include <algorithm>
#include <cstring>

#include "browser/request_plan.h"
#include "support/base/text_utils.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

bool IsToken(const std::string& name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return c > ' ' && c < 0x7F && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
  });
}

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// What the browser sends of a referer: an absolute http or https address with a host, without
// its #fragment and without a user name and password. Empty when it sends none.
std::string SendableReferer(const std::string& referer) {
  std::string lowered = AsciiLower(referer);
  size_t schemeEnd = 0;
  if (lowered.rfind("http://", 0) == 0) {
    schemeEnd = 7;
  } else if (lowered.rfind("https://", 0) == 0) {
    schemeEnd = 8;
  } else {
    return {};
  }
  std::string address = referer.substr(0, referer.find('#'));
  size_t authorityEnd = address.find_first_of("/?", schemeEnd);
  if (authorityEnd == std::string::npos) authorityEnd = address.size();
  size_t at = address.rfind('@', authorityEnd);
  if (at != std::string::npos && at >= schemeEnd) {
    address.erase(schemeEnd, at + 1 - schemeEnd);
    authorityEnd -= at + 1 - schemeEnd;
  }
  if (authorityEnd == schemeEnd) return {};  // no host
  for (size_t i = schemeEnd; i < address.size(); ++i) {
    if (static_cast<unsigned char>(address[i]) <= ' ') return {};
  }
  return address;
}

}  // namespace

RequestHeaderPlan PlanRequestHeaders(const std::string& headerBlock) {
  RequestHeaderPlan plan;
  std::vector<std::string> sentNames;  // lowered
  // The header lines are read as the navigation reads them; this only decides what of them the
  // browser can send.
  for (auto [name, value] : ParseHeaderBlock(headerBlock)) {
    std::string written = Quoted(name + ": " + value);
    if (!IsToken(name)) {
      plan.notes.push_back("Header " + written +
                           " not sent: the browser sends no header whose name is not a token.");
      continue;
    }
    std::string lowered = AsciiLower(name);
    bool again = false;
    for (const std::string& sent : sentNames) again = again || sent == lowered;
    if (again) {
      plan.notes.push_back("Header " + written +
                           " not sent: the browser sends one line per header name, the first.");
      continue;
    }
    if (lowered == "referer") {
      std::string sendable = SendableReferer(value);
      if (sendable.empty()) {
        plan.notes.push_back("Header " + written +
                             " not sent: the browser sends only an absolute http or https "
                             "address as referer.");
        continue;
      }
      if (sendable != value) {
        plan.notes.push_back("Header " + written + " sent as " + Quoted(sendable) +
                             ": the browser sends a referer without #fragment and user name.");
        value = sendable;
      }
    }
    if (!IsAscii(value)) {
      plan.notes.push_back("Header " + written +
                           " sent in UTF-8: the browser takes header values as Unicode text, "
                           "not as Windows-1251 bytes.");
    }
    sentNames.push_back(lowered);
    plan.headers.emplace_back(name, value);
  }
  return plan;
}

}  // namespace quorvel
