#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/request_headers.h"

namespace quorvel {

// The page request of one send as the scenario answered it: Request, Data (empty for none),
// Referer and Header. PlanRequest turns it into what leaves.
struct PageRequest {
  std::string address;
  std::string postData;
  std::string referer;
  std::string headers;
};

// The request a navigation makes, as it leaves the program. The scenario layer plans it once
// and hands it down to the browser, which sends it as planned; quorvel-check reads the same
// plan, so that what the check shows is what the browser is asked to send.
struct RequestPlan {
  PageRequest request;              // the answers it was planned from
  std::string method;               // "POST" when there is a body, "GET" otherwise
  std::string address;              // as the browser loads it (see AddressWithScheme)
  std::optional<std::string> body;  // the body bytes as they leave (see BuildRequestBody)
  std::string bodyCharset;          // the charset they are in
  std::string bodyError;            // why the body cannot be sent; then nothing is sent
  std::string headerBlock;          // what the browser is given (see BuildHeaderBlock)
  // The header lines the request carries besides the browser's own (User-Agent and the like),
  // after the browser's rules, and a note for every line it cannot send as written. Nothing is
  // added that the scenario did not write: a body goes without a Content-Type of its own.
  RequestHeaderPlan headers;
};

// Plans the request of a navigation from a scenario's answers: the address (Request), the
// body (Data; empty for none), the referer (Referer) and the header text (Header).
RequestPlan PlanRequest(const std::string& address, const std::string& postData,
                        const std::string& referer, const std::string& headers);
RequestPlan PlanRequest(const PageRequest& request);

// Gives a plan the address it loads when the scenario left it to the browser (an empty
// Request loads the address the browser shows again); the rest of the plan stays as planned.
void PlanAddress(RequestPlan& plan, const std::string& address);

// The header block a navigation sends: the headers text (untrimmed) and CR when it is not
// blank, then "Referer: ", the referer and CR when the referer is not blank, then one NUL when
// either was given; empty when both are blank.
std::string BuildHeaderBlock(const std::string& headers, const std::string& referer);

// The header lines a header block gives the browser, as name and value: "Name: value" lines
// ended by CR, LF or CR LF, up to the first NUL. Blanks around the colon are dropped; a line
// without a colon or without a name is skipped.
std::vector<std::pair<std::string, std::string>> ParseHeaderBlock(const std::string& block);

// The address the browser loads: one without a scheme is taken as a web address, as a person
// typing it means it ("http://" in front); "about:", "data:", "javascript:", "file:" and
// "blob:" addresses stay as they are.
std::string AddressWithScheme(const std::string& address);

// The request body of a navigation as it leaves.
struct RequestBody {
  std::optional<std::string> bytes;  // nothing for an empty text; no zero byte is added
  std::string charset;               // the charset they are in
  std::string error;                 // why the text cannot be sent; then there are no bytes
};

// Encodes the Data text of a request in the charset that the Content-Type line of the header
// block declares (any charset iconv knows), or in Windows-1251 when none is declared, which is
// what scenarios written for Windows-1251 pages expect. A charset nobody knows, or a text with
// a character that the charset lacks, is an error: a body with "?" in place of letters would
// reach the server as if it were right.
RequestBody BuildRequestBody(const std::string& postData, const std::string& headerBlock);

// The charset that a header block's Content-Type line declares (lower case, without quotes);
// empty when there is no such line or it declares none.
std::string DeclaredBodyCharset(const std::string& headerBlock);

}  // namespace quorvel
