#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::demo {

// What the demo gateway is told on its command line.
struct GatewayOptions {
  int port = 8765;          // 0 lets the system choose a free port
  std::string portFile;     // when set, the chosen port is written there once listening
  std::string journalPath;  // when set, every accepted message is appended there
  std::string login = "demo";
  std::string password = "demo-pass";
};

// What the command line asks of the gateway.
enum class GatewayRequest {
  kServe,    // serve with the options read
  kHelp,     // --help or -h: the usage text on standard output
  kVersion,  // --version: the program's name and version on standard output
};

// Reads the command line. Returns false with a message in *error for a bad command line; sets
// *request (and returns true) for a good one.
bool ParseGatewayArguments(int argc, char** argv, GatewayOptions* options, GatewayRequest* request,
                           std::string* error);
extern const char kGatewayUsage[];

// Decodes %XX escapes (and "+" as a blank when asked) into the bytes they stand for. A "%" that
// is not followed by two hexadecimal digits is kept as it stands.
enum class PlusSign { kLiteral, kBlank };
std::string PercentDecode(std::string_view text, PlusSign plus);

// Splits an application/x-www-form-urlencoded body into names and values, byte for byte.
std::multimap<std::string, std::string> ParseFormBody(std::string_view body);

// Makes bytes safe to show inside HTML text and attribute values.
std::string HtmlEscape(std::string_view text);

// Lower-case hexadecimal of every byte, so the journal shows exactly what arrived.
std::string HexBytes(std::string_view bytes);

// The local web-SMS site. It listens on 127.0.0.1 only; Run() serves until Stop() is called
// from another thread.
class DemoGateway {
 public:
  // Binds the port and opens the journal; returns nullptr and the reason when either fails.
  static std::unique_ptr<DemoGateway> Create(const GatewayOptions& options, std::string* error);
  ~DemoGateway();
  DemoGateway(const DemoGateway&) = delete;
  DemoGateway& operator=(const DemoGateway&) = delete;

  int port() const;
  // Serves requests; returns once Stop() has been called (or the listening socket fails).
  bool Run();
  // Safe to call from any thread, also before Run() has started or after it has returned.
  void Stop();

 private:
  struct Impl;
  explicit DemoGateway(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::demo
