#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The listener's HTTP, as pure functions over bytes: the reading of one request, with a limit on
// everything a client sends, the answer's bytes, and the check of the listener's token. The
// sockets, the deadlines and the threads are listen_server's.

namespace quorvel::outbox {

// What one request may hold. A client that sends more is answered with an error and cut off,
// so that no client can make the listener keep more than these in memory for it.
struct HttpLimits {
  size_t requestLine = size_t{8} * 1024;  // the method, the path and the version (414 beyond)
  size_t headerLine = size_t{8} * 1024;   // one header line (431 beyond)
  size_t headerCount = 100;  // header lines, the chunked body's trailer lines included (431)
  size_t headerBytes = size_t{64} * 1024;  // every header line together (431)
  size_t body = size_t{256} * 1024;        // the body, announced or chunked (413 beyond)
};

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed
  std::string body;

  // The value of the first header of that name (case does not matter), if any.
  std::optional<std::string> Header(std::string_view name) const;
};

// Reads one request from the bytes of a connection as they come. Lines may end in CR LF or LF;
// the body is Content-Length bytes or chunked (no other transfer coding); bytes after the end
// of the request are not read (the listener answers each connection once and closes it).
class HttpRequestReader {
 public:
  enum class State { kNeedMore, kComplete, kFailed };

  explicit HttpRequestReader(const HttpLimits& limits) : limits_(limits) {}

  // Takes the next bytes; returns the state after them. Once complete or failed, the state
  // stays and more bytes are ignored.
  State Feed(std::string_view bytes);

  State state() const;
  // Whether the request line and the headers are read (the body may still be coming).
  bool HeadersRead() const { return stage_ > Stage::kHeaders; }
  // Bytes of the body announced by Content-Length (0 when chunked or none).
  size_t AnnouncedBody() const { return contentLength_; }
  // The request read so far; whole once complete.
  const HttpRequest& request() const { return request_; }
  // When failed: the status to answer with and why.
  int failureStatus() const { return failureStatus_; }
  const std::string& failureReason() const { return failureReason_; }

 private:
  enum class Stage {
    kRequestLine,
    kHeaders,
    kBody,
    kChunkSize,
    kChunkData,
    kChunkDataEnd,
    kTrailers,
    kDone,
    kFailed
  };

  State Fail(int status, std::string reason);
  // Takes bytes into line_ up to a line feed; true when a whole line is there (without its
  // CR LF), false when more is needed or the line grew past `limit` (then failed).
  bool TakeLine(std::string_view& bytes, size_t limit, int status, const char* what);
  void TakeRequestLine(const std::string& line);
  void TakeHeaderLine(const std::string& line);
  void HeadersDone();
  void TakeChunkSize(const std::string& line);

  HttpLimits limits_;
  Stage stage_ = Stage::kRequestLine;
  HttpRequest request_;
  std::string line_;
  size_t headerBytes_ = 0;
  size_t headerCount_ = 0;
  size_t contentLength_ = 0;
  size_t chunkLeft_ = 0;
  int failureStatus_ = 0;
  std::string failureReason_;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the length and closing
};

// The bytes of an answer: the status line, Content-Type application/json, Content-Length and
// Connection: close, the extra headers, the body.
std::string FormatResponse(const HttpResponse& response);

// Whether the request carries the token: "Authorization: Bearer TOKEN", or Basic with the
// token as the password (any user name). The comparison takes the same time whatever the
// request holds, so that the token cannot be guessed by timing the answers.
bool CarriesToken(const HttpRequest& request, const std::string& token);

}  // namespace quorvel::outbox
