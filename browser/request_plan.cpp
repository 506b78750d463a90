/*
 * Turns a scenario's request answers into the RequestPlan a navigation sends. PlanRequest sets the
 * address, the header block, the encoded body and the header plan. The body's charset is read back
 * out of the header block, so BuildHeaderBlock must run before BuildRequestBody. ParseHeaderBlock
 * serves both that charset lookup and PlanRequestHeaders.
 */
#include "browser/request_plan.h"

#include <algorithm>

#include "browser/page_text.h"
#include "support/base/text_utils.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

bool Blank(const std::string& text) {
  // Every byte at or below space counts as blank, so an empty text or one of only spaces, tabs, CR
  // or LF adds nothing.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

}  // namespace

RequestPlan PlanRequest(const std::string& address, const std::string& postData,
                        const std::string& referer, const std::string& headers) {
  RequestPlan plan;
  plan.request = PageRequest{address, postData, referer, headers};
  plan.address = AddressWithScheme(address);
  plan.headerBlock = BuildHeaderBlock(headers, referer);
  RequestBody body = BuildRequestBody(postData, plan.headerBlock);
  plan.body = std::move(body.bytes);
  plan.bodyCharset = std::move(body.charset);
  plan.bodyError = std::move(body.error);
  // Empty Data gives GET; a body that failed to encode still makes a POST, with bodyError saying
  // why nothing goes.
  plan.method = plan.body || !plan.bodyError.empty() ? "POST" : "GET";
  plan.headers = PlanRequestHeaders(plan.headerBlock);
  return plan;
}

RequestPlan PlanRequest(const PageRequest& request) {
  return PlanRequest(request.address, request.postData, request.referer, request.headers);
}

void PlanAddress(RequestPlan& plan, const std::string& address) {
  plan.request.address = address;
  // Only the address changes; method, body and headers keep what PlanRequest gave them.
  plan.address = AddressWithScheme(address);
}

std::string BuildHeaderBlock(const std::string& headers, const std::string& referer) {
  std::string block;
  bool any = false;
  if (!Blank(headers)) {
    block += headers + "\r";
    any = true;
  }
  if (!Blank(referer)) {
    block += "Referer: " + referer + "\r";
    any = true;
  }
  // ParseHeaderBlock reads only up to this NUL.
  if (any) block.push_back('\0');
  return block;
}

std::vector<std::pair<std::string, std::string>> ParseHeaderBlock(const std::string& block) {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string text = block.substr(0, block.find('\0'));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A CR LF pair leaves an empty line between them, which the missing-colon test skips.
    start = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    if (!name.empty()) headers.emplace_back(name, value);
  }
  return headers;
}

std::string AddressWithScheme(const std::string& address) {
  if (address.find("://") != std::string::npos) return address;
  for (const char* scheme : {"about:", "data:", "javascript:", "file:", "blob:"}) {
    if (AsciiLower(address).rfind(scheme, 0) == 0) return address;
  }
  return "http://" + address;
}

std::string DeclaredBodyCharset(const std::string& headerBlock) {
  for (const auto& [name, value] : ParseHeaderBlock(headerBlock)) {
    // Only the first Content-Type line counts; if it declares no charset, a later one is not
    // consulted.
    if (EqualsIgnoringAsciiCase(name, "Content-Type")) return CharsetParameter(value);
  }
  return {};
}

RequestBody BuildRequestBody(const std::string& postData, const std::string& headerBlock) {
  RequestBody body;
  const std::string declared = DeclaredBodyCharset(headerBlock);
  body.charset = declared.empty() ? "windows-1251" : declared;
  // The charset is set even with no body, so the plan always names one.
  if (postData.empty()) return body;
  EncodedText encoded = EncodeInCharset(postData, body.charset);
  if (!encoded.failure) {
    body.bytes = std::move(encoded.bytes);
  } else if (*encoded.failure == EncodeFailure::kUnknownCharset) {
    // This branch covers an unknown charset, whether declared or the default.
    body.error = "The request body was not sent: its charset \"" + body.charset +
                 "\" (Content-Type) is unknown.";
  } else if (declared.empty()) {
    body.error = "The request body was not sent: it has the character \"" +
                 encoded.missingCharacter +
                 "\", which Windows-1251 lacks; declare the charset of the body in a "
                 "Content-Type header line (e.g. charset=UTF-8).";
  } else {
    body.error = "The request body was not sent: it has the character \"" +
                 encoded.missingCharacter + "\", which the charset \"" + body.charset +
                 "\" (Content-Type) lacks.";
  }
  return body;
}

}  // namespace quorvel
