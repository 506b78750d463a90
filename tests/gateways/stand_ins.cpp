/*
 * Local fakes of four SMS gateways' HTTP interfaces, each registered on its TestSite by its
 * constructor and answering with that gateway's status codes and bodies. Every handler first runs
 * BeforeAnswer, then reads the fields and credentials from the query, form body, JSON body or
 * Basic Authorization header with the decoders here. It refuses with that gateway's own error
 * answer, and only after all its checks pass does it record a TakenMessage through Take under the
 * mutex. Tests read the record with Taken while handlers run on the site's threads, and
 * ExampleScenario loads a scenario file from the source tree and rewrites its top-level string
 * constants.
 */
#include "tests/gateways/stand_ins.h"

#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include <gtest/gtest.h>

#include "tests/testing/process_runner.h"

namespace quorvel::testing {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A hex digit's value in either case, or -1 for any other character, which every caller treats as
// invalid.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" becomes a blank and "%" followed by two hex digits becomes that byte, so "a+b%2Fc" gives "a
// b/c"; a "%" without two valid digits after it is kept as it is.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The query of a GET, or the body of a POST, as fields.
Fields RequestFields(const httplib::Request& request) {
  // A POST's fields come only from its body, and any other method's only from the query after the
  // first "?"; with no "?" there are no fields.
  if (request.method == "POST") return ParseFormFields(request.body);
  size_t mark = request.target.find('?');
  return mark == std::string::npos ? Fields{} : ParseFormFields(request.target.substr(mark + 1));
}

bool HasField(const Fields& fields, const std::string& name) {
  return std::ranges::any_of(fields, [&name](const auto& field) { return field.first == name; });
}

// Stops at the first "="; a character outside the alphabet or a length that is not a multiple of
// four gives an empty result, which ParseBasicAuthorization rejects for having no colon.
std::string DecodeBase64(const std::string& text) {
  static const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Strict, as servers are: whole groups of four, padding included.
  if (text.size() % 4 != 0) return {};
  std::string out;
  int bits = 0, value = 0;
  for (char c : text) {
    if (c == '=') break;
    size_t digit = digits.find(c);
    if (digit == std::string::npos) return {};
    // Six bits join value per digit, and once eight or more are pending the top byte goes out;
    // "TWFu" (19, 22, 5, 46) gives 77, 97 and 110, "Man".
    value = (value << 6) | static_cast<int>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

// Any invalid digit gives an empty result, and an odd last digit is dropped.
std::string HexToBytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// The length follows the code point's range: 0xE9 is below 0x800, so it becomes the two bytes 0xC3
// and 0xA9.
void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void AnswerJson(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json; charset=utf-8");
}

}  // namespace

// Splits on "&", then each pair on its first "=", so "a=1=2" gives a with "1=2"; empty pairs from
// "&&" or a trailing "&" are skipped, and a name without "=" gets "". Looping while start is at
// most the size reads the last pair, after which no "&" follows.
Fields ParseFormFields(const std::string& text) {
  Fields fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      size_t equals = pair.find('=');
      if (equals == std::string::npos) {
        fields.emplace_back(PercentDecode(pair), "");
      } else {
        fields.emplace_back(PercentDecode(pair.substr(0, equals)),
                            PercentDecode(pair.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return fields;
}

std::string FormField(const Fields& fields, const std::string& name) {
  for (const auto& field : fields) {
    if (field.first == name) return field.second;
  }
  return {};
}

// Needs the exact prefix "Basic "; the password is everything after the first colon of the decoded
// text, so it may hold colons, as "pa:ss" in the scenario tests does.
bool ParseBasicAuthorization(const std::string& value, std::string& user, std::string& password) {
  const std::string scheme = "Basic ";
  if (value.compare(0, scheme.size(), scheme) != 0) return false;
  std::string decoded = DecodeBase64(value.substr(scheme.size()));
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

// Reads big-endian 16-bit units and joins a high surrogate with a following low one: D83D DE00
// gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600. An odd final byte is dropped.
std::string Utf16BeToUtf8(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned unit =
        (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      unsigned low = (static_cast<unsigned char>(bytes[i + 2]) << 8) |
                     static_cast<unsigned char>(bytes[i + 3]);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        // Skips the low unit as well as the loop's own step.
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, unit);
  }
  return out;
}

// Returns a copy made under the lock, so a test can read it while handlers keep appending.
std::vector<TakenMessage> GatewayStandIn::Taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

void GatewayStandIn::Take(TakenMessage message) {
  std::lock_guard<std::mutex> lock(mutex_);
  taken_.push_back(std::move(message));
}

// ---- Jasmin ----

JasminStandIn::JasminStandIn(std::string username, std::string password)
    : username_(std::move(username)), password_(std::move(password)) {
  site_.Handle("/send", [this](const httplib::Request& request, httplib::Response& response) {
    Send(request, response);
  });
}

void JasminStandIn::Send(const httplib::Request& request, httplib::Response& response) {
  BeforeAnswer();
  Fields fields = RequestFields(request);
  auto answer = [&response](int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain");
  };
  // Mandatory fields are checked before the credentials, so a request with no password gets 400,
  // not 403.
  for (const char* name : {"username", "password", "to"}) {
    if (!HasField(fields, name))
      return answer(400, "Error \"Mandatory argument [" + std::string(name) + "] is not found.\"");
  }
  if (!HasField(fields, "content") && !HasField(fields, "hex-content"))
    return answer(400, "Error \"Mandatory argument [content] is not found.\"");
  std::string username = FormField(fields, "username");
  // The refusal repeats the username the request gave, which is where the "ivan" in the test's
  // expected jasmin refusal comes from.
  if (username != username_ || FormField(fields, "password") != password_)
    return answer(403, "Error \"Authentication failure for username:" + username + "\"");
  TakenMessage message{
      {FormField(fields, "to")}, FormField(fields, "from"), "", FormField(fields, "coding")};
  // A recipient must be 5 to 15 digits with an optional leading "+", else 412; this is checked
  // only once the credentials pass.
  if (!std::regex_match(message.to[0], std::regex(R"(\+?\d{5,15})")))
    return answer(412, "Error \"No route found\"");
  if (HasField(fields, "hex-content")) {
    std::string bytes = HexToBytes(FormField(fields, "hex-content"));
    // With coding 8 the hex bytes are read as UTF-16BE, otherwise kept as raw bytes, so
    // hex-content "0048" with coding 8 gives "H".
    message.text = message.coding == "8" ? Utf16BeToUtf8(bytes) : bytes;
  } else {
    message.text = FormField(fields, "content");
  }
  Take(message);
  // next_ is atomic, so concurrent requests get distinct numbers.
  answer(200, "Success \"0b1f42a0-" + std::to_string(++next_) + "\"");
}

// ---- playSMS ----

PlaySmsStandIn::PlaySmsStandIn(std::string user, std::string token)
    : user_(std::move(user)), token_(std::move(token)) {
  site_.Handle("/playsms/index.php",
               [this](const httplib::Request& request, httplib::Response& response) {
                 Serve(request, response);
               });
}

void PlaySmsStandIn::Serve(const httplib::Request& request, httplib::Response& response) {
  BeforeAnswer();
  Fields fields = RequestFields(request);
  auto error = [&response](const char* number, const char* words) {
    AnswerJson(response, 200,
               {{"status", "ERR"}, {"error", number}, {"error_string", words}, {"timestamp", 1}});
  };
  // Without app=ws the answer is an HTML page with status 200, which a scenario must not take for
  // success.
  if (FormField(fields, "app") != "ws") {
    response.status = 200;
    response.set_content("<html><body>playSMS login page</body></html>", "text/html");
    return;
  }
  // Missing or empty u or h is error 102, checked before their values, so present but wrong
  // credentials give 100.
  if (FormField(fields, "u").empty() || FormField(fields, "h").empty())
    return error("102", "one or more field empty");
  if (FormField(fields, "u") != user_ || FormField(fields, "h") != token_)
    return error("100", "authentication failed");
  if (FormField(fields, "op") != "pv") return error("101", "type of action is invalid or unknown");
  std::string to = FormField(fields, "to"), text = FormField(fields, "msg");
  if (to.empty() || text.empty()) return error("201", "destination number or message is empty");
  // The unicode flag is recorded as the coding; the recipients are added below.
  TakenMessage message{{}, "", text, FormField(fields, "unicode")};
  nlohmann::json data = nlohmann::json::array();
  // Splits "to" on commas, one data entry with its own id for each piece; "a,b" gives two, and a
  // trailing comma adds an empty piece.
  for (size_t start = 0; start <= to.size();) {
    size_t end = to.find(',', start);
    if (end == std::string::npos) end = to.size();
    message.to.push_back(to.substr(start, end - start));
    int id = ++next_;
    data.push_back({{"status", "OK"},
                    {"error", "0"},
                    {"smslog_id", std::to_string(id)},
                    {"queue", "5f1c2b" + std::to_string(id)},
                    {"to", message.to.back()}});
    start = end + 1;
  }
  // One record for all recipients of the request.
  Take(message);
  nlohmann::json body = {{"data", data}, {"error_string", nullptr}, {"timestamp", 1}};
  // Only format=json gets the JSON body; every other value gets the fixed XML.
  if (FormField(fields, "format") == "json") {
    AnswerJson(response, 200, body);
  } else {
    // Without format=json the web services answer in XML; the scenario asks for JSON.
    response.status = 200;
    response.set_content("<response><data><item><status>OK</status></item></data></response>",
                         "text/xml");
  }
}

// ---- A phone used as a gateway ----

PhoneGatewayStandIn::PhoneGatewayStandIn(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  // Both paths share one handler.
  for (const char* path : {"/message", "/messages"}) {
    site_.Handle(path, [this](const httplib::Request& request, httplib::Response& response) {
      Send(request, response);
    });
  }
}

void PhoneGatewayStandIn::Send(const httplib::Request& request, httplib::Response& response) {
  BeforeAnswer();
  std::string user, password;
  // Credentials come before the method and body checks, so a wrong password gets 401 whatever else
  // is wrong, together with a challenge naming the realm.
  if (!ParseBasicAuthorization(request.get_header_value("Authorization"), user, password) ||
      user != user_ || password != password_) {
    response.set_header("WWW-Authenticate", "Basic realm=\"SMS Gateway\"");
    return AnswerJson(response, 401, {{"code", 401}, {"message", "Unauthorized"}});
  }
  if (request.method != "POST")
    return AnswerJson(response, 405, {{"code", 405}, {"message", "Method Not Allowed"}});
  // The Content-Type only has to start with application/json, so a charset suffix passes.
  if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0)
    return AnswerJson(response, 400, {{"code", 400}, {"message", "Content-Type must be JSON"}});
  // With no callback and exceptions off, invalid JSON gives a discarded value instead of throwing.
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return AnswerJson(response, 400, {{"code", 400}, {"message", "Invalid JSON body"}});
  TakenMessage message;
  // A string "message" wins over textMessage.text; with neither, the text stays empty and the
  // request gets 400.
  if (body.contains("message") && body["message"].is_string()) {
    message.text = body["message"];
  } else if (body.contains("textMessage") && body["textMessage"].contains("text")) {
    message.text = body["textMessage"]["text"];
  }
  if (message.text.empty())
    return AnswerJson(response, 400, {{"code", 400}, {"message", "message is empty"}});
  if (!body.contains("phoneNumbers") || !body["phoneNumbers"].is_array() ||
      body["phoneNumbers"].empty())
    return AnswerJson(response, 400, {{"code", 400}, {"message", "phoneNumbers is empty"}});
  nlohmann::json recipients = nlohmann::json::array();
  // Any number that is not a string refuses the whole request before anything is recorded.
  for (const auto& number : body["phoneNumbers"]) {
    if (!number.is_string())
      return AnswerJson(response, 400, {{"code", 400}, {"message", "invalid phone number"}});
    message.to.push_back(number);
    recipients.push_back({{"phoneNumber", number}, {"state", "Pending"}});
  }
  Take(message);
  AnswerJson(response, 202,
             {{"id", "Qm3x" + std::to_string(++next_)},
              {"state", "Pending"},
              {"isHashed", false},
              {"isEncrypted", false},
              {"recipients", recipients}});
}

// ---- A hosted REST API ----

HostedApiStandIn::HostedApiStandIn(std::string account, std::string token)
    : account_(std::move(account)), token_(std::move(token)) {
  // Every path reaches Serve, so the path check below decides which paths exist.
  site_.HandleAll([this](const httplib::Request& request, httplib::Response& response) {
    Serve(request, response);
  });
}

void HostedApiStandIn::Serve(const httplib::Request& request, httplib::Response& response) {
  BeforeAnswer();
  auto refuse = [&response](int status, int code, const std::string& text) {
    AnswerJson(response, status,
               {{"code", code},
                {"message", text},
                {"more_info", "https://api.example.com/docs/errors/" + std::to_string(code)},
                {"status", status}});
  };
  std::smatch path;
  // The order of checks is path, credentials, the account in the path, method, then fields; that
  // order decides which refusal a request with several faults gets.
  if (!std::regex_match(request.path, path, std::regex("/v1/Accounts/([^/]+)/Messages\\.json")))
    return refuse(404, 20404, "The requested resource " + request.path + " was not found");
  std::string user, password;
  if (!ParseBasicAuthorization(request.get_header_value("Authorization"), user, password) ||
      user != account_ || password != token_) {
    response.set_header("WWW-Authenticate", "Basic realm=\"SMS API\"");
    return refuse(401, 20003, "Authenticate");
  }
  // Right credentials but another account's id in the path give 403.
  if (path[1] != account_) return refuse(403, 20403, "Forbidden");
  if (request.method != "POST") return refuse(405, 20004, "Method not allowed");
  Fields fields = ParseFormFields(request.body);
  TakenMessage message{
      {FormField(fields, "To")}, FormField(fields, "From"), FormField(fields, "Body"), ""};
  if (message.to[0].empty()) return refuse(400, 21604, "A 'To' phone number is required.");
  // "To" needs a leading "+" and 6 to 15 digits.
  if (!std::regex_match(message.to[0], std::regex(R"(\+\d{6,15})")))
    return refuse(400, 21211, "The 'To' number " + message.to[0] + " is not a valid phone number.");
  if (message.from.empty()) return refuse(400, 21603, "A 'From' phone number is required.");
  if (message.text.empty()) return refuse(400, 21602, "Message body is required.");
  Take(message);
  // "SM", thirty zeros and the counter, so the first sid ends in "1".
  std::string sid = "SM" + std::string(30, '0') + std::to_string(++next_);
  AnswerJson(response, 201,
             {{"sid", sid},
              {"account_sid", account_},
              {"to", message.to[0]},
              {"from", message.from},
              {"body", message.text},
              {"status", "queued"},
              {"num_segments", "1"},
              {"error_code", nullptr},
              {"error_message", nullptr},
              {"uri", "/v1/Accounts/" + account_ + "/Messages/" + sid + ".json"}});
}

}  // namespace quorvel::testing

namespace quorvel::testing {

// Reads the file from the source tree; std::regex::multiline lets "^" match at each line start, so
// only a line beginning with `var Name = "...";` matches, and the value is put between the quotes
// as given, unescaped.
std::string ExampleScenario(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& constants) {
  std::string text =
      ReadFileBytes(std::string(QUORVEL_SOURCE_DIR) + "/examples/scenarios/" + name + ".jss");
  EXPECT_FALSE(text.empty()) << name;
  for (const auto& [constant, value] : constants) {
    std::regex line("^var " + constant + " = \"[^\"]*\";", std::regex::multiline);
    // A missing constant adds a failure and leaves the text as it was for that constant.
    EXPECT_TRUE(std::regex_search(text, line)) << name << " has no constant " << constant;
    text = std::regex_replace(text, line, "var " + constant + " = \"" + value + "\";");
  }
  return text;
}

}  // namespace quorvel::testing
