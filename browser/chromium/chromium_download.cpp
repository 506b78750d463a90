// Downloads in the page's own session (its cookies and proxy).
#include "browser/chromium/chromium_host.h"
#include "browser/chromium/chromium_values.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel::chromium {

// Fetches an address with the page's credentials and returns its bytes. The address is first made
// absolute against the top document's base address inside the page; an answer that is not a string
// keeps the address as given. A failed load, or a status outside 200–299, closes any open stream
// and throws, naming the network error or else, say, "HTTP status 404". Otherwise the stream is
// read in chunks of 1 MiB, base64 chunks decoded, until a chunk reports its end or lacks that
// flag, then closed.
std::string ChromiumBrowser::Download(const std::string& address) {
  EnsurePage();
  auto& c = host_->Connection();
  json absolute =
      CallInDocument(DocumentId{}, "function(doc, a) { return new URL(a, doc.baseURI).href; }",
                     {JsLiteral(address)});
  std::string url = absolute.is_string() ? absolute.get<std::string>() : address;
  json loaded = c.Call("Network.loadNetworkResource",
                       {{"frameId", targetId_},
                        {"url", url},
                        {"options", {{"disableCache", true}, {"includeCredentials", true}}}},
                       sessionId_);
  json resource = loaded.value("resource", json::object());
  int status = resource.value("httpStatusCode", 0);
  std::string stream = resource.value("stream", "");
  if (!resource.value("success", false) || status < 200 || status > 299) {
    if (!stream.empty()) c.Send("IO.close", {{"handle", stream}}, sessionId_);
    std::string reason = resource.value("netErrorName", "");
    if (reason.empty()) reason = "HTTP status " + std::to_string(status);
    throw Error("Download of " + address + " failed: " + reason);
  }
  std::string bytes;
  if (!stream.empty()) {
    for (;;) {
      json chunk = c.Call("IO.read", {{"handle", stream}, {"size", 1 << 20}}, sessionId_);
      std::string data = chunk.value("data", "");
      bytes += chunk.value("base64Encoded", false) ? devtools::Base64Decode(data) : data;
      if (chunk.value("eof", true)) break;
    }
    c.Send("IO.close", {{"handle", stream}}, sessionId_);
  }
  return bytes;
}

}  // namespace quorvel::chromium
