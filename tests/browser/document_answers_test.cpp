/*
 * Tests the helpers that read DevTools network data about a page load. One decides whether a
 * response is the top frame's document. The others write the note for an answer, with its status
 * and content type, and the note for a load that failed.
 */
#include "browser/devtools/document_answers.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quorvel::devtools {
namespace {

using nlohmann::json;

// Both the Document type and the top frame's id are needed. A missing type or a null value never
// counts as the main document.
TEST(DocumentAnswers, OnlyTheTopFramesDocumentIsTheMainDocument) {
  EXPECT_TRUE(IsMainDocument(json::parse(R"({"type":"Document","frameId":"T1"})"), "T1"));
  EXPECT_FALSE(IsMainDocument(json::parse(R"({"type":"Document","frameId":"F2"})"), "T1"));
  EXPECT_FALSE(IsMainDocument(json::parse(R"({"type":"Image","frameId":"T1"})"), "T1"));
  EXPECT_FALSE(IsMainDocument(json::parse(R"({"frameId":"T1"})"), "T1"));
  EXPECT_FALSE(IsMainDocument(json(), "T1"));
}

TEST(DocumentAnswers, AnAnswerShowsItsStatusAndContentType) {
  // The content-type header is found in any letter case. When it holds several lines joined by a
  // newline, only the last is shown. An empty MIME type with no header leaves just the status.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"status":403,"statusText":"Forbidden","mimeType":"text/html",
           "headers":{"content-type":"text/html; charset=utf-8"}})",
       "Answer: 403 Forbidden, text/html; charset=utf-8"},
      // HTTP/2 has no status text; the MIME type stands in for a missing header.
      {R"({"status":202,"statusText":"","mimeType":"application/json","headers":{}})",
       "Answer: 202, application/json"},
      {R"({"status":200,"statusText":"OK","mimeType":"text/plain",
           "headers":{"Content-Type":"text/plain\ntext/html; charset=windows-1251"}})",
       "Answer: 200 OK, text/html; charset=windows-1251"},
      {R"({"status":204,"statusText":"No Content","headers":{"Server":"x"}})",
       "Answer: 204 No Content"},
      {R"({"status":302,"statusText":"Found","mimeType":"","headers":{"Location":"/next"}})",
       "Answer: 302 Found"},
      {R"({})", "Answer:"},
  };
  for (const auto& [response, note] : cases) {
    SCOPED_TRACE(response);
    EXPECT_EQ(AnswerNote(json::parse(response)), note);
  }
  // A null value gives the bare prefix, the same as an empty object.
  EXPECT_EQ(AnswerNote(json()), "Answer:");
}

TEST(DocumentAnswers, AFailedLoadShowsTheBrowsersErrorName) {
  EXPECT_EQ(LoadFailureNote(json::parse(R"({"requestId":"1","type":"Document",
                                             "errorText":"net::ERR_CONNECTION_REFUSED",
                                             "canceled":false})")),
            "Load Failed: net::ERR_CONNECTION_REFUSED");
  // A blocked reason is added in parentheses after the browser's error name.
  EXPECT_EQ(LoadFailureNote(json::parse(R"({"errorText":"net::ERR_BLOCKED_BY_CLIENT",
                                             "blockedReason":"inspector"})")),
            "Load Failed: net::ERR_BLOCKED_BY_CLIENT (blocked: inspector)");
  // An empty error text is reported as net::ERR_FAILED.
  EXPECT_EQ(LoadFailureNote(json::parse(R"({"errorText":""})")), "Load Failed: net::ERR_FAILED");
}

}  // namespace
}  // namespace quorvel::devtools
