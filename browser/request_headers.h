#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// The header lines of a navigation as the browser is able to send them, and a note for every
// line it cannot send as written.
struct RequestHeaderPlan {
  // Name and value in UTF-8, in the order written; each name (without regard to case) once.
  std::vector<std::pair<std::string, std::string>> headers;
  // Why a line is sent otherwise, or not at all (texts for the run log).
  std::vector<std::string> notes;
};

// Plans the header lines of a header block ("Name: value" lines ended by CR, LF or CR LF; a
// NUL ends the block). What the browser cannot send as written:
// - a name that is no HTTP token: the line is not sent;
// - a second line of a name: only the first line of each name is sent;
// - a referer that is no absolute http or https address: it is not sent; a referer with
//   a #fragment or a user name in it: it is sent without them;
// - a value with bytes beyond ASCII: it goes out in UTF-8, since the browser takes header values
//   as Unicode text and not as Windows-1251 bytes.
RequestHeaderPlan PlanRequestHeaders(const std::string& headerBlock);

}  // namespace quorvel
