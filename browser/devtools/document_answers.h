#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorvel::devtools {

// What the debug log says about the loads of a page's main document, read from the Network
// events of the browser's debugging protocol: the answer of the server (its status and content
// type), or the browser's name of the error of a load that got no answer. They tell a server
// that refused ("Answer: 403 Forbidden, text/html") from one that could not be reached ("Load
// Failed: net::ERR_CONNECTION_REFUSED"). Texts are UTF-8.

// Whether the params of Network.requestWillBeSent or Network.responseReceived are those of the
// main document of the page whose top frame has that id.
bool IsMainDocument(const nlohmann::json& params, const std::string& topFrameId);

// The note of one answer, from a Network.Response object (the response of
// Network.responseReceived, or the redirectResponse of Network.requestWillBeSent):
// "Answer: <status> <status text>, <content type>", without the parts the answer lacks. The
// content type is the Content-Type header as sent, charset included, or else the MIME type
// the browser took.
std::string AnswerNote(const nlohmann::json& response);

// The note of a load that failed, from the params of Network.loadingFailed:
// "Load Failed: <error name>", with the reason when the browser blocked the request itself.
std::string LoadFailureNote(const nlohmann::json& params);

}  // namespace quorvel::devtools
