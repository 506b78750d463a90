// Request interception and proxy: a navigation's own body and headers, and the answers to the
// proxy's challenges.
#include "browser/chromium/chromium_host.h"
#include "support/base/text_utils.h"
#include "support/text_codec.h"

namespace quorvel::chromium {

void ChromiumBrowser::OnRequestPaused(const std::string& sessionId, const json& params) {
  std::string requestId = params.value("requestId", "");
  json command = {{"requestId", requestId}};
  if (override_ && sessionId == sessionId_ && params.value("frameId", "") == targetId_ &&
      params.value("resourceType", "") == "Document") {
    json request = params.value("request", json::object());
    std::vector<std::pair<std::string, std::string>> headers;
    json original = request.value("headers", json::object());
    for (auto& [name, value] : original.items()) {
      headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
    auto put = [&](const std::string& name, const std::string& value) {
      for (auto& h : headers) {
        if (AsciiLower(h.first) == AsciiLower(name)) {
          h.second = value;
          return;
        }
      }
      headers.emplace_back(name, value);
    };
    // The scenario's lines replace the browser's own of the same name; nothing is added that
    // the scenario did not write, not even a Content-Type for a body.
    for (auto& [name, value] : override_->headers) put(name, value);
    if (override_->body) {
      command["method"] = "POST";
      command["postData"] = devtools::Base64Encode(*override_->body);
    }
    json list = json::array();
    for (auto& [name, value] : headers) list.push_back({{"name", name}, {"value", value}});
    command["headers"] = list;
    // The body and headers belong to this one request; redirects are the server's to shape.
    override_.reset();
  }
  host_->Connection().Send("Fetch.continueRequest", command, sessionId);
}

bool IsIconFetch(const json& params) {
  // The browser fetches a page's icon on its own: a picture asked for outside of any element of
  // the page, which the page's own pictures never are.
  if (params.value("resourceType", "") != "Other") return false;
  json headers = params.value("request", json::object()).value("headers", json::object());
  for (auto& [name, value] : headers.items()) {
    if (AsciiLower(name) == "accept" && value.is_string()) {
      return value.get<std::string>().rfind("image/", 0) == 0;
    }
  }
  return false;
}

bool IsFileRequest(const json& params) {
  std::string address = params.value("request", json::object()).value("url", "");
  return AsciiLower(address.substr(0, 5)) == "file:";
}

void ChromiumHost::OnAuthRequired(const devtools::Message& m) {
  std::string requestId = m.result.value("requestId", "");
  json challenge = m.result.value("authChallenge", json::object());
  json response = {{"response", "CancelAuth"}};
  // The proxy's challenge is answered with the proxy credentials once; credentials the proxy
  // refuses are not offered again and again.
  if (challenge.value("source", "") == "Proxy" &&
      (!proxy.user.empty() || !proxy.password.empty()) &&
      answeredChallenges_.insert(requestId).second) {
    response = {
        {"response", "ProvideCredentials"}, {"username", proxy.user}, {"password", proxy.password}};
  }
  connection_->Send("Fetch.continueWithAuth",
                    {{"requestId", requestId}, {"authChallengeResponse", response}}, m.sessionId);
}

}  // namespace quorvel::chromium
