/*
 * Builds the debug log's notes about a page's main document from the Network events of the
 * browser's debugging protocol. IsMainDocument picks the events of the top frame's document.
 * AnswerNote turns a Network.Response into a status line, and it takes the content type from the
 * raw headers before falling back to the browser's MIME type. LoadFailureNote names the error of a
 * load that got no answer.
 */
#include "browser/devtools/document_answers.h"

#include <algorithm>
#include <cctype>

namespace quorvel::devtools {
namespace {

// The name is taken by value so that a copy can be lower-cased, because servers send header names
// in any case, such as "Content-Type" or "content-type".
bool IsContentType(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name == "content-type";
}

std::string ContentType(const nlohmann::json& response) {
  const nlohmann::json headers = response.value("headers", nlohmann::json::object());
  if (headers.is_object()) {
    for (const auto& [name, value] : headers.items()) {
      // Several header lines of one name come joined by line breaks; the last one counts.
      if (IsContentType(name) && value.is_string()) {
        std::string text = value.get<std::string>();
        // For "text/plain\ntext/html" only "text/html" is kept. An empty last line, from a
        // trailing break, falls through to the later headers and then to mimeType.
        size_t lastBreak = text.find_last_of('\n');
        if (lastBreak != std::string::npos) text = text.substr(lastBreak + 1);
        if (!text.empty()) return text;
      }
    }
  }
  return response.value("mimeType", "");
}

}  // namespace

bool IsMainDocument(const nlohmann::json& params, const std::string& topFrameId) {
  return params.is_object() && params.value("type", "") == "Document" &&
         params.value("frameId", "") == topFrameId;
}

std::string AnswerNote(const nlohmann::json& response) {
  std::string note = "Answer:";
  if (!response.is_object()) return note;
  const nlohmann::json status = response.value("status", nlohmann::json());
  // A missing status adds nothing. For example, status 200 with no statusText and mimeType
  // "text/html" gives "Answer: 200, text/html".
  if (status.is_number()) note += " " + std::to_string(status.get<long long>());
  std::string statusText = response.value("statusText", "");
  if (!statusText.empty()) note += " " + statusText;
  std::string type = ContentType(response);
  if (!type.empty()) note += ", " + type;
  return note;
}

std::string LoadFailureNote(const nlohmann::json& params) {
  std::string error = params.value("errorText", "");
  // An empty or missing errorText still yields a named error, so the note never ends at the colon.
  std::string note = "Load Failed: " + (error.empty() ? std::string("net::ERR_FAILED") : error);
  std::string blocked = params.value("blockedReason", "");
  if (!blocked.empty()) note += " (blocked: " + blocked + ")";
  return note;
}

}  // namespace quorvel::devtools
