// Feeds arbitrary bytes to the listener's reading of a request, once at once and once cut into
// pieces where the input says: both must end the same way, with the same body and status; a
// request read whole keeps its body within the limit, and a failure has a 4xx or 5xx status.
// The token check must take any Authorization header.

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "outbox/listen_http.h"

using quorvel::fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::outbox;
  quorvel::fuzzing::InputReader input(data, size);
  size_t step = input.Byte() % 16 + 1;
  std::string bytes = input.Rest();

  HttpLimits limits;
  limits.requestLine = 64;
  limits.headerLine = 64;
  limits.headerCount = 8;
  limits.headerBytes = 256;
  limits.body = 128;

  HttpRequestReader whole(limits);
  whole.Feed(bytes);
  HttpRequestReader pieces(limits);
  for (size_t at = 0; at < bytes.size(); at += step)
    pieces.Feed(std::string_view(bytes).substr(at, step));

  Check(whole.state() == pieces.state());
  Check(whole.request().body == pieces.request().body);
  Check(whole.request().headers == pieces.request().headers);
  Check(whole.failureStatus() == pieces.failureStatus());
  Check(whole.request().body.size() <= limits.body);
  Check(whole.request().headers.size() <= limits.headerCount);
  if (whole.state() == HttpRequestReader::State::kFailed) {
    Check(whole.failureStatus() >= 400 && whole.failureStatus() < 600);
  }
  CarriesToken(whole.request(), "s3cret");
  std::string answer = FormatResponse({whole.failureStatus(), whole.request().body, {}});
  Check(answer.starts_with("HTTP/1.1 "));
  return 0;
}
