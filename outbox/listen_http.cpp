/*
 * Parses one HTTP/1.x request incrementally, formats a fixed-shape response, and checks an
 * Authorization header against a token. HttpRequestReader is a stage machine. Feed walks the
 * incoming bytes, and TakeLine gathers lines into line_ across calls. The stage helpers parse each
 * line and move stage_ forward, while body bytes go straight into request_.body, bounded by
 * contentLength_ or chunk by chunk through chunkLeft_. Any limit overrun or malformed input goes
 * through Fail, which fixes the stage at kFailed with the status and reason the accessors report.
 */
#include "outbox/listen_http.h"

#include <algorithm>
#include <cctype>

#include "support/base/text_utils.h"

namespace quorvel::outbox {
namespace {

// ASCII case-insensitive equality for header names, coding names and auth schemes; differing
// lengths return false before any character is compared.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// True for the characters an HTTP token may hold; method names and header names must consist only
// of these.
bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reason phrase for the status line; any status not listed, for example 418, gets the generic
// "Error".
const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

// Each character adds 6 bits, and a byte is emitted whenever at least 8 are pending. Four
// characters give 24 bits and three bytes; two characters before '=' give 12 bits, one byte and 4
// dropped bits. A character outside the alphabet empties the whole result.
std::string DecodeBase64(std::string_view text) {
  static const std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned int bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) return "";
    // Older bits shift off the top of the unsigned int, but only the 8 bits just above the pending
    // count are ever read, so at most 14 low bits matter.
    bits = (bits << 6) | static_cast<unsigned int>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Compares in a time that depends on the token's length only, never on where they differ.
bool SameSecret(std::string_view given, std::string_view token) {
  // A length mismatch is recorded up front, yet the loop still covers the whole token so the time
  // does not show how much matched.
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < token.size(); ++i) {
    // Past the end of a shorter given value a zero byte is compared instead, keeping one
    // comparison per token byte.
    unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= other ^ static_cast<unsigned char>(token[i]);
  }
  return difference == 0;
}

}  // namespace

// Scans in arrival order, so a repeated header yields its first value.
std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) return value;
  return std::nullopt;
}

HttpRequestReader::State HttpRequestReader::state() const {
  if (stage_ == Stage::kDone) return State::kComplete;
  return stage_ == Stage::kFailed ? State::kFailed : State::kNeedMore;
}

// Frees line_'s buffer as well as clearing it: a failed reader takes no more lines, and the
// partial line may be as large as its limit.
HttpRequestReader::State HttpRequestReader::Fail(int status, std::string reason) {
  stage_ = Stage::kFailed;
  failureStatus_ = status;
  failureReason_ = std::move(reason);
  line_.clear();
  line_.shrink_to_fit();
  return State::kFailed;
}

// line_ keeps a partial line across Feed calls, so a line split over several reads is joined here;
// on success the caller consumes line_ and clears it.
bool HttpRequestReader::TakeLine(std::string_view& bytes, size_t limit, int status,
                                 const char* what) {
  size_t end = bytes.find('\n');
  size_t take = end == std::string_view::npos ? bytes.size() : end;
  // The limit counts the line without its CR LF; a CR at the end is the line's own.
  if (line_.size() + take > limit + 1) {
    Fail(status, std::string(what) + " longer than " + std::to_string(limit) + " bytes");
    return false;
  }
  line_.append(bytes.substr(0, take));
  if (end == std::string_view::npos) {
    bytes = {};
    return false;
  }
  bytes.remove_prefix(end + 1);
  // Only one trailing CR is stripped; the limit then applies to the line without it.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  // Rechecked after the CR is dropped: with a limit of 8192, a 8193-byte line passes the earlier
  // test but fails here unless its last byte was the CR.
  if (line_.size() > limit) {
    Fail(status, std::string(what) + " longer than " + std::to_string(limit) + " bytes");
    return false;
  }
  return true;
}

// Requires exactly two single spaces, so "GET /a HTTP/1.1" splits into method, target and version,
// while a double space or a fourth field gives 400.
void HttpRequestReader::TakeRequestLine(const std::string& line) {
  size_t first = line.find(' ');
  size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
    Fail(400, "not a request line");
    return;
  }
  request_.method = line.substr(0, first);
  request_.target = line.substr(first + 1, second - first - 1);
  request_.version = line.substr(second + 1);
  // Syntax errors give 400 before the version is judged; only a well-formed line with another
  // HTTP/ version gets 505.
  if (request_.method.empty() || request_.target.empty() ||
      !std::all_of(request_.method.begin(), request_.method.end(), IsTokenChar) ||
      !request_.version.starts_with("HTTP/")) {
    Fail(400, "not a request line");
  } else if (request_.version != "HTTP/1.1" && request_.version != "HTTP/1.0") {
    Fail(505, "not HTTP/1.0 or HTTP/1.1");
  } else {
    stage_ = Stage::kHeaders;
  }
}

void HttpRequestReader::TakeHeaderLine(const std::string& line) {
  // Counting happens before parsing, so malformed lines still use up the limits; the +2 counts a
  // CR LF even when only LF was sent.
  headerBytes_ += line.size() + 2;
  if (++headerCount_ > limits_.headerCount) {
    Fail(431, "more than " + std::to_string(limits_.headerCount) + " header lines");
    return;
  }
  if (headerBytes_ > limits_.headerBytes) {
    Fail(431, "header lines longer than " + std::to_string(limits_.headerBytes) + " bytes");
    return;
  }
  size_t colon = line.find(':');
  if (colon == 0 || colon == std::string::npos ||
      !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar)) {
    Fail(400, "a malformed header line");
    return;
  }
  // Trailer lines are checked and counted but only header lines are kept in the request.
  if (stage_ == Stage::kHeaders) {
    request_.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
}

// Picks the body framing when the blank line after the headers arrives. Repeated Content-Length
// headers pass only when identical; any second Transfer-Encoding fails.
void HttpRequestReader::HeadersDone() {
  std::optional<std::string> coding;
  std::optional<std::string> length;
  for (const auto& [name, value] : request_.headers) {
    if (SameName(name, "Transfer-Encoding")) {
      if (coding) {
        Fail(501, "more than one Transfer-Encoding");
        return;
      }
      coding = value;
    } else if (SameName(name, "Content-Length")) {
      if (length && *length != value) {
        Fail(400, "Content-Length given twice, differently");
        return;
      }
      length = value;
    }
  }
  // Both framings together are refused, so the body length never depends on which one is believed.
  if (coding && length) {
    Fail(400, "both Content-Length and Transfer-Encoding");
  } else if (coding) {
    if (!SameName(*coding, "chunked")) {
      Fail(501, "a transfer coding other than chunked");
      return;
    }
    stage_ = Stage::kChunkSize;
  } else if (length) {
    // Twelve decimal digits at most keeps stoull from overflowing; the value is then held against
    // limits_.body, so "300000" with the default 262144 gives 413.
    if (length->empty() || length->size() > 12 ||
        length->find_first_not_of("0123456789") != std::string::npos) {
      Fail(400, "a malformed Content-Length");
      return;
    }
    contentLength_ = std::stoull(*length);
    if (contentLength_ > limits_.body) {
      Fail(413, "a body larger than " + std::to_string(limits_.body) + " bytes");
      return;
    }
    // A zero length completes the request here, since no body bytes will come to move the stage
    // on; otherwise the announced body is reserved once.
    stage_ = contentLength_ == 0 ? Stage::kDone : Stage::kBody;
    if (stage_ == Stage::kBody) request_.body.reserve(contentLength_);
  } else if (request_.method == "POST" || request_.method == "PUT") {
    Fail(411, "a body without Content-Length");
  } else {
    stage_ = Stage::kDone;
  }
}

void HttpRequestReader::TakeChunkSize(const std::string& line) {
  // Drops any chunk extension after ';' and surrounding spaces, so "1a;x=y" leaves "1a", a 26-byte
  // chunk.
  std::string size = Trim(line.substr(0, line.find(';')));
  if (size.empty() || size.size() > 8 ||
      size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    Fail(400, "a malformed chunk size");
    return;
  }
  chunkLeft_ = std::stoul(size, nullptr, 16);
  // Cannot wrap, since each accepted chunk kept the body within limits_.body; this bounds the
  // total of all chunks, not just one.
  if (chunkLeft_ > limits_.body - request_.body.size()) {
    Fail(413, "a body larger than " + std::to_string(limits_.body) + " bytes");
    return;
  }
  // A zero-size chunk ends the data; trailer lines and the final blank line follow and are read
  // like headers.
  stage_ = chunkLeft_ == 0 ? Stage::kTrailers : Stage::kChunkData;
}

// Each pass handles one step of the current stage, so one call may cross several stages; bytes
// left after kDone or kFailed stay unread.
HttpRequestReader::State HttpRequestReader::Feed(std::string_view bytes) {
  while (!bytes.empty() && stage_ != Stage::kDone && stage_ != Stage::kFailed) {
    switch (stage_) {
      case Stage::kRequestLine:
        if (TakeLine(bytes, limits_.requestLine, 414, "the request line")) {
          // Empty lines before the request line are allowed (and ignored).
          if (!line_.empty()) TakeRequestLine(line_);
          // Cleared after every whole line, ignored empty ones included, because TakeLine appends
          // to whatever line_ holds.
          line_.clear();
        }
        break;
      case Stage::kHeaders:
      case Stage::kTrailers:
        if (TakeLine(bytes, limits_.headerLine, 431, "a header line")) {
          // The empty line ends the headers, or after the last chunk ends the trailers and the
          // request.
          if (line_.empty()) {
            if (stage_ == Stage::kHeaders) {
              HeadersDone();
            } else {
              stage_ = Stage::kDone;
            }
          } else if (line_[0] == ' ' || line_[0] == '\t') {
            Fail(400, "a folded header line");
          } else {
            TakeHeaderLine(line_);
          }
          line_.clear();
        }
        break;
      case Stage::kBody: {
        // Never takes past the announced length, so bytes after the body stay unread.
        size_t take = std::min(bytes.size(), contentLength_ - request_.body.size());
        request_.body.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (request_.body.size() == contentLength_) stage_ = Stage::kDone;
        break;
      }
      case Stage::kChunkSize:
        if (TakeLine(bytes, 1024, 400, "a chunk size line")) {
          TakeChunkSize(line_);
          line_.clear();
        }
        break;
      case Stage::kChunkData: {
        size_t take = std::min(bytes.size(), chunkLeft_);
        request_.body.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        chunkLeft_ -= take;
        if (chunkLeft_ == 0) stage_ = Stage::kChunkDataEnd;
        break;
      }
      case Stage::kChunkDataEnd:
        // Limit 0: after a chunk's data only a bare LF or CR LF is allowed; "x\n" already fails
        // with 400.
        if (TakeLine(bytes, 0, 400, "the end of a chunk")) {
          stage_ = Stage::kChunkSize;
          line_.clear();
        }
        break;
      case Stage::kDone:
      case Stage::kFailed:
        break;
    }
  }
  return state();
}

// Content-Length always comes from the body's size, so handlers never set it.
std::string FormatResponse(const HttpResponse& response) {
  std::string text =
      "HTTP/1.1 " + std::to_string(response.status) + " " + StatusText(response.status) + "\r\n";
  text += "Content-Type: application/json\r\n";
  text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  text += "Connection: close\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  return text + response.body;
}

bool CarriesToken(const HttpRequest& request, const std::string& token) {
  std::optional<std::string> authorization = request.Header("Authorization");
  // An empty token makes the check fail for every request, whatever header it carries.
  if (!authorization || token.empty()) return false;
  size_t space = authorization->find(' ');
  if (space == std::string::npos) return false;
  std::string scheme = authorization->substr(0, space);
  // The scheme is what precedes the first space, compared case-insensitively; the credentials are
  // trimmed, so extra spaces after the scheme are tolerated.
  std::string credentials = Trim(authorization->substr(space + 1));
  if (SameName(scheme, "Bearer")) return SameSecret(credentials, token);
  if (!SameName(scheme, "Basic")) return false;
  // Basic credentials decode to user, colon, password; splitting at the first colon lets the
  // password hold colons, and an undecodable value is empty, has no colon and fails.
  std::string pair = DecodeBase64(credentials);
  size_t colon = pair.find(':');
  return colon != std::string::npos && SameSecret(std::string_view(pair).substr(colon + 1), token);
}

}  // namespace quorvel::outbox
