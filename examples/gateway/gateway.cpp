/*
 * Runs a local web-SMS demo site. ParseGatewayArguments fills GatewayOptions, and Create opens the
 * optional journal, installs the routes on an httplib server and binds it to 127.0.0.1. Run then
 * serves until Stop is called. /send takes UTF-8 text by query or body, while /login and /form
 * serve Windows-1251 pages backed by a token-to-login session map that Impl's mutex guards. Every
 * accepted message goes through Impl::Record, which numbers it under that mutex and appends one
 * JSON line. Bodies are split by ParseFormBody and decoded byte for byte, so the text keeps
 * whatever charset it was sent in.
 */
#include "examples/gateway/gateway.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/base/text_utils.h"
#include "support/text_codec.h"

namespace quorvel::demo {

// main prints this for --help and after any command line that ParseGatewayArguments refuses.
const char kGatewayUsage[] =
    "usage: quorvel-demo-gateway [--port N] [--port-file FILE] [--journal FILE]\n"
    "                            [--login NAME] [--password TEXT]\n"
    "\n"
    "A local web-SMS site for trying quorvel and its example scenarios. It listens on\n"
    "127.0.0.1 only and sends nothing anywhere.\n"
    "\n"
    "  --port N         port to listen on (default 8765; 0 lets the system choose)\n"
    "  --port-file FILE write the port there once listening\n"
    "  --journal FILE   append every accepted message there, one JSON object a line\n"
    "  --login NAME     login the login page and the send form accept (default demo)\n"
    "  --password TEXT  password they accept (default demo-pass)\n"
    "\n"
    "Pages: GET /send?phone=..&text=..  POST /send (form-urlencoded)  GET/POST /login\n"
    "       GET/POST /form (windows-1251, needs a login)\n";

// Arguments are read in pairs: any switch except --help, -h and --version takes the next argument
// as its value. Help and version return at once, so anything after them, even a bad argument, is
// never read. Options not given keep the values *options already holds.
bool ParseGatewayArguments(int argc, char** argv, GatewayOptions* options, GatewayRequest* request,
                           std::string* error) {
  *request = GatewayRequest::kServe;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      *request = GatewayRequest::kHelp;
      return true;
    }
    if (name == "--version") {
      *request = GatewayRequest::kVersion;
      return true;
    }
    // A last argument with no value after it is refused. "--port" gives "missing value after
    // --port" and a lone "x" gives "unknown argument x". A non-final "x" still takes the next
    // argument and fails below as unknown.
    if (i + 1 >= argc) {
      *error =
          name.rfind("--", 0) == 0 ? "missing value after " + name : "unknown argument " + name;
      return false;
    }
    std::string value = argv[++i];
    if (name == "--port") {
      char* end = nullptr;
      // errno is cleared so that an ERANGE from strtol can be told apart. Empty text, trailing
      // characters as in "80x", overflow and values outside 0..65535 such as "-1" are all refused.
      errno = 0;
      long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || port < 0 || port > 65535) {
        *error = "the port must be a number from 0 to 65535, not " + value;
        return false;
      }
      options->port = static_cast<int>(port);
    } else if (name == "--port-file") {
      options->portFile = value;
    } else if (name == "--journal") {
      options->journalPath = value;
    } else if (name == "--login") {
      options->login = value;
    } else if (name == "--password") {
      options->password = value;
    } else {
      *error = "unknown argument " + name;
      return false;
    }
  }
  return true;
}

// A valid escape yields one byte and skips its two digits. A "+" produced by %2B therefore stays a
// "+" even with kBlank, while a literal "+" becomes a blank. With kBlank, "a%2Bb+c" gives "a+b c".
// "%4" at the end fails the i + 2 check and is copied as is.
std::string PercentDecode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus == PlusSign::kBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::multimap<std::string, std::string> ParseFormBody(std::string_view body) {
  std::multimap<std::string, std::string> fields;
  size_t start = 0;
  // The "<=" lets the piece after the last "&" be handled; empty pieces are skipped. An empty body
  // yields no fields, and "a=1&&b" gives a="1" and b="".
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string_view name = pair.substr(0, eq);
      // A name with no "=" gets an empty value. Both name and value are decoded with "+" as a
      // blank, so "text=Hi+there" gives "Hi there".
      std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
      fields.emplace(PercentDecode(name, PlusSign::kBlank), PercentDecode(value, PlusSign::kBlank));
    }
    start = end + 1;
  }
  return fields;
}

// Only the five ASCII characters that matter in text and quoted attributes change. Every other
// byte is copied as is, so the same call serves for UTF-8 and for Windows-1251 bytes.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string HexBytes(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Iterating as unsigned char keeps bytes of 0x80 and above as valid indexes: 0xC1 gives "c1",
  // high digit first.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

namespace {

constexpr char kSessionCookie[] = "qsid";
// The limit is in bytes after decoding, not in letters, so a Cyrillic text reaches it at about
// half the letters in UTF-8 that it takes in Windows-1251.
constexpr size_t kMaxTextBytes = 1000;
constexpr char kUtf8Html[] = "text/html; charset=utf-8";
constexpr char kCp1251Html[] = "text/html; charset=windows-1251";

// The pages in Russian are written here in UTF-8 and served in Windows-1251, as the sites that
// quorvel was made for serve theirs.
std::string Cp1251(std::string_view utf8) { return Utf8ToCp1251Lossy(utf8); }

std::string FirstField(const std::multimap<std::string, std::string>& fields,
                       const std::string& name) {
  auto it = fields.find(name);
  // A missing field and an empty one look the same to callers; both then fail validation as empty.
  return it == fields.end() ? std::string() : it->second;
}

std::string TrimAscii(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// A phone is an optional "+" and 5 to 15 digits.
bool IsValidPhone(std::string_view phone) {
  if (!phone.empty() && phone.front() == '+') phone.remove_prefix(1);
  // The length counts digits only, because any "+" was stripped first. "+79001234567" has 11
  // digits and passes, while "+" alone has none and fails.
  if (phone.size() < 5 || phone.size() > 15) return false;
  return std::ranges::all_of(phone, [](char c) { return c >= '0' && c <= '9'; });
}

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = bytes[i];
    // The sequence length comes from the lead byte's high bits; a stray continuation byte or a
    // lead of 0xF8 or more gives 0. Only lead and continuation bits are checked. Bytes C3 A9 pass
    // as one two-byte sequence, and a lone A9 fails.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > bytes.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  // The result, such as 2024-style "YYYY-MM-DDTHH:MM:SSZ", is 20 characters, well within the
  // 32-byte buffer.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

std::string RandomToken() {
  std::random_device device;
  std::string bytes;
  // Only the low byte of each random_device draw is kept, so 16 draws become a 32-character hex
  // token.
  for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<char>(device() & 0xFF));
  return HexBytes(bytes);
}

std::string CookieValue(const httplib::Request& request, const std::string& name) {
  std::string header = request.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < header.size()) {
    // The header is split on ";" and each piece trimmed. The value of the first piece whose name
    // matches exactly is returned, without unquoting: "a=1; qsid=abc" gives "abc". No header or no
    // match gives an empty string.
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string pair = TrimAscii(std::string_view(header).substr(pos, end - pos));
    size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

// One message the gateway took: what the journal keeps and the result page shows.
struct Accepted {
  // Stays 0 until Record assigns the next number.
  long id = 0;
  std::string endpoint;  // "GET /send", "POST /send" or "POST /form"
  // "utf-8" from AnswerSend or "windows-1251" from PostForm; only the latter makes TextAsUtf8
  // convert.
  std::string charset;   // how the text bytes are to be read
  std::string phone;
  std::string textBytes;  // exactly as received, after percent-decoding
  // Holds Windows-1251 bytes from the form or session; Record converts them for the journal.
  std::string login;      // only for the form
};

std::string TextAsUtf8(const Accepted& message) {
  // Used for the journal's "text" field, while "bytes" keeps the raw form.
  return message.charset == "windows-1251" ? Cp1251ToUtf8(message.textBytes) : message.textBytes;
}

const char kStyle[] =
    "<style>body{font-family:sans-serif;margin:2em}"
    ".ok{color:#060;font-weight:bold}.error{color:#a00;font-weight:bold}"
    "th{text-align:left;padding-right:1em}pre{margin:0}</style>";

std::string Utf8Page(const std::string& title, const std::string& body) {
  // The title and body are inserted as given, so callers pass fixed titles and bodies that are
  // already escaped.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title>" +
         kStyle + "</head><body>\n<h1>" + title + "</h1>\n" + body + "</body></html>\n";
}

// Built from UTF-8 and converted as a whole; echoed user bytes are added already in cp1251.
std::string Cp1251Page(const std::string& titleUtf8, const std::string& bodyCp1251) {
  // Only the fixed part goes through the lossy conversion. Passing bodyCp1251 through it again
  // would treat Windows-1251 bytes as UTF-8.
  return Cp1251(
             "<!DOCTYPE html>\n<html><head><meta http-equiv=\"Content-Type\" "
             "content=\"text/html; charset=windows-1251\"><title>" +
             titleUtf8 + "</title>" + kStyle + "</head><body>\n<h1>" + titleUtf8 + "</h1>\n") +
         bodyCp1251 + "</body></html>\n";
}

}  // namespace

// Handlers run on server threads. options, port and journalFd are set in Create before serving and
// only read afterwards, while lastId and sessions change under the mutex.
struct DemoGateway::Impl {
  GatewayOptions options;
  httplib::Server server;
  int port = 0;
  int journalFd = -1;
  // Set by Stop and checked by Run, so a Stop made before Run makes Run return at once.
  std::atomic<bool> stopRequested{false};

  std::mutex mutex;  // guards what follows
  long lastId = 0;
  std::map<std::string, std::string> sessions;  // token -> login

  ~Impl() {
    if (journalFd >= 0) close(journalFd);
  }

  // Numbers the message and appends it to the journal; the result page shows the number.
  void Record(Accepted* message) {
    std::lock_guard<std::mutex> lock(mutex);
    // The lock spans both the numbering and the write. Journal lines therefore appear in id order
    // and never interleave.
    message->id = ++lastId;
    // Numbering happens even without a journal, so the result page always shows an id.
    if (journalFd < 0) return;
    nlohmann::json entry = {
        {"id", message->id},
        {"time", UtcNow()},
        {"endpoint", message->endpoint},
        {"phone", message->phone},
        {"text", TextAsUtf8(*message)},
        {"charset", message->charset},
        {"bytes", HexBytes(message->textBytes)},
    };
    if (!message->login.empty()) entry["login"] = Cp1251ToUtf8(message->login);
    // Invalid UTF-8 cannot reach here (it is refused), so dump() does not throw.
    std::string line = entry.dump() + "\n";
    const char* data = line.data();
    size_t left = line.size();
    // Partial writes continue from where they stopped, and EINTR is retried. Any other failure
    // drops the rest of the line without an error, and the request is still answered as accepted.
    while (left > 0) {
      ssize_t n = write(journalFd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data += n;
      left -= static_cast<size_t>(n);
    }
  }

  // An empty string means the send is acceptable. The order of the checks decides which message is
  // shown, and an empty phone gets its own message ahead of the format check.
  std::string ValidateUtf8Send(const std::string& phone, const std::string& text) {
    if (phone.empty()) return "Error: no phone number";
    if (!IsValidPhone(phone)) return "Error: the phone number must be 5 to 15 digits";
    if (TrimAscii(text).empty()) return "Error: no message text";
    if (text.size() > kMaxTextBytes) return "Error: the message text is too long";
    if (!IsValidUtf8(text)) return "Error: the message text is not UTF-8";
    return {};
  }

  // A refused send gets a 400 page with the reason. An accepted one is recorded and shown with
  // fixed element ids, escaped phone and text, and the hex of the bytes. endpoint is inserted
  // unescaped because it only ever comes from the fixed strings the handlers pass.
  void AnswerSend(const std::string& endpoint, const std::string& phone, const std::string& text,
                  httplib::Response& response) {
    std::string problem = ValidateUtf8Send(phone, text);
    if (!problem.empty()) {
      response.status = 400;
      response.set_content(
          Utf8Page("Demo SMS gateway", "<p id=\"status\" class=\"error\">" + HtmlEscape(problem) +
                                           "</p>\n" + "<p>Endpoint: " + endpoint + "</p>\n"),
          kUtf8Html);
      return;
    }
    // The fields are set in declaration order: id, endpoint, charset, phone, textBytes, login.
    Accepted message{0, endpoint, "utf-8", phone, text, ""};
    Record(&message);
    response.set_content(Utf8Page("Demo SMS gateway",
                                  "<p id=\"status\" class=\"ok\">SMS accepted</p>\n<table>\n"
                                  "<tr><th>Message</th><td id=\"id\">" +
                                      std::to_string(message.id) +
                                      "</td></tr>\n"
                                      "<tr><th>Endpoint</th><td id=\"endpoint\">" +
                                      endpoint +
                                      "</td></tr>\n"
                                      "<tr><th>Phone</th><td id=\"phone\">" +
                                      HtmlEscape(phone) +
                                      "</td></tr>\n"
                                      "<tr><th>Text</th><td><pre id=\"text\">" +
                                      HtmlEscape(text) +
                                      "</pre></td></tr>\n"
                                      "<tr><th>Bytes</th><td id=\"bytes\">" +
                                      HexBytes(text) + "</td></tr>\n</table>\n"),
                         kUtf8Html);
  }

  std::string NewSession(const std::string& login) {
    // The token is made outside the lock. Each login adds a new token, and earlier tokens for the
    // same login remain in the map.
    std::string token = RandomToken();
    std::lock_guard<std::mutex> lock(mutex);
    sessions[token] = login;
    return token;
  }

  // The login of the session the request carries, empty when it carries none that logged in.
  std::string SessionLogin(const httplib::Request& request) {
    std::string token = CookieValue(request, kSessionCookie);
    if (token.empty()) return {};
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(token);
    return it == sessions.end() ? std::string() : it->second;
  }

  // Login and password arrive in the pages' charset, so they are compared in it.
  bool CredentialsMatch(const std::string& login, const std::string& password) const {
    // Options come from the command line in UTF-8 and are converted before comparing: "demo" is
    // ASCII and stays the same bytes.
    return login == Cp1251(options.login) && password == Cp1251(options.password);
  }

  static void SetSessionCookie(httplib::Response& response, const std::string& token) {
    // Path=/ lets a token set by /login reach /form. Without Expires it is a browser-session
    // cookie.
    response.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + token +
                                          "; Path=/; HttpOnly; SameSite=Lax");
  }

  // Called from Create before the port is bound. The handlers capture this, so Impl must outlive
  // the server loop.
  void Install() {
    // One line per request on standard output, so a run can be followed from the outside.
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
      // request.path has no query, so message texts never reach standard output.
      std::string line = "quorvel-demo-gateway: " + request.method + " " + request.path + " " +
                         std::to_string(response.status) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(
          Utf8Page("Demo SMS gateway",
                   "<p>A local web-SMS site for trying quorvel. Nothing leaves this machine.</p>\n"
                   "<ul>\n"
                   "<li><a href=\"/send?phone=79001234567&amp;text=Hello\">GET /send?phone=..&amp;"
                   "text=..</a> (UTF-8)</li>\n"
                   "<li>POST /send with a form-urlencoded body phone=..&amp;text=.. (UTF-8)</li>\n"
                   "<li><a href=\"/login\">/login</a> and <a href=\"/form\">/form</a> "
                   "(windows-1251, needs a login)</li>\n</ul>\n"),
          kUtf8Html);
    });

    server.Get("/send", [this](const httplib::Request& request, httplib::Response& response) {
      // Take the query bytes as they came, so "+" and every escape decode exactly once.
      std::string query;
      size_t mark = request.target.find('?');
      // A target without "?" leaves the query empty, which AnswerSend refuses as "no phone
      // number". "?phone=%2B7900123&text=a+b" gives the phone "+7900123" and the text "a b".
      if (mark != std::string::npos) query = request.target.substr(mark + 1);
      auto fields = ParseFormBody(query);
      AnswerSend("GET /send", FirstField(fields, "phone"), FirstField(fields, "text"), response);
    });

    server.Post("/send", [this](const httplib::Request& request, httplib::Response& response) {
      // The body is read as form-urlencoded whatever Content-Type says, as lenient sites do.
      auto fields = ParseFormBody(request.body);
      AnswerSend("POST /send", FirstField(fields, "phone"), FirstField(fields, "text"), response);
    });

    server.Get("/login", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(LoginPage(""), kCp1251Html);
    });

    server.Post("/login", [this](const httplib::Request& request, httplib::Response& response) {
      auto fields = ParseFormBody(request.body);
      std::string login = FirstField(fields, "login");
      // The submitted login and password are the raw Windows-1251 bytes from the page's form.
      if (!CredentialsMatch(login, FirstField(fields, "password"))) {
        response.status = 403;
        response.set_content(LoginPage("Ошибка: неверный логин или пароль"), kCp1251Html);
        return;
      }
      // 303 sends the browser to /form with the new cookie. The body serves a client that does not
      // follow redirects, and it echoes the login, already in Windows-1251, escaped but
      // unconverted.
      SetSessionCookie(response, NewSession(login));
      response.status = 303;
      response.set_header("Location", "/form");
      response.set_content(
          Cp1251Page("Вход выполнен", Cp1251("<p id=\"status\" class=\"ok\">Вы вошли как ") +
                                          HtmlEscape(login) +
                                          Cp1251(". <a href=\"/form\">Отправить SMS</a></p>\n")),
          kCp1251Html);
    });

    server.Get("/form", [this](const httplib::Request& request, httplib::Response& response) {
      // Without a valid session the page shows no "logged in" line, and the form still accepts
      // login and password.
      response.set_content(FormPage(SessionLogin(request), ""), kCp1251Html);
    });

    server.Post("/form", [this](const httplib::Request& request, httplib::Response& response) {
      PostForm(request, response);
    });
  }

  static std::string LoginPage(const std::string& errorUtf8) {
    std::string body;
    if (!errorUtf8.empty()) {
      // errorUtf8 is inserted unescaped, so only fixed messages are passed. The whole body is
      // converted once, at the return.
      body += "<p id=\"status\" class=\"error\">" + errorUtf8 + "</p>\n";
    }
    body +=
        "<form name=\"login\" method=\"post\" action=\"/login\">\n"
        "<p>Логин: <input type=\"text\" name=\"login\"></p>\n"
        "<p>Пароль: <input type=\"password\" name=\"password\"></p>\n"
        "<p><input type=\"submit\" name=\"enter\" value=\"Войти\"></p>\n"
        "</form>\n";
    return Cp1251Page("Вход в личный кабинет", Cp1251(body));
  }

  // The send form. It takes login and password beside phone and text, so that one submission
  // both logs in and sends; a browser that logged in on /login may leave them empty.
  static std::string FormPage(const std::string& sessionLogin, const std::string& errorUtf8) {
    std::string body;
    if (!errorUtf8.empty())
      body += Cp1251("<p id=\"status\" class=\"error\">" + errorUtf8 + "</p>\n");
    if (!sessionLogin.empty()) {
      // The session login is already Windows-1251, so it is escaped and appended outside Cp1251,
      // unlike the fixed text around it.
      body += Cp1251("<p id=\"session\">Вы вошли как ") + HtmlEscape(sessionLogin) + "</p>\n";
    }
    body += Cp1251(
        "<form name=\"sms\" method=\"post\" action=\"/form\">\n"
        "<p>Логин: <input type=\"text\" name=\"login\"></p>\n"
        "<p>Пароль: <input type=\"password\" name=\"password\"></p>\n"
        "<p>Телефон: <input type=\"text\" name=\"phone\"></p>\n"
        "<p>Сообщение:<br><textarea name=\"text\" rows=\"4\" cols=\"40\"></textarea></p>\n"
        "<p><input type=\"submit\" name=\"send\" value=\"Отправить\"></p>\n"
        "</form>\n");
    return Cp1251Page("Отправка SMS", body);
  }

  void FormError(httplib::Response& response, int status, const std::string& sessionLogin,
                 const std::string& errorUtf8) {
    response.status = status;
    response.set_content(FormPage(sessionLogin, errorUtf8), kCp1251Html);
  }

  // Credentials in the body take precedence over the session: wrong ones give 403 even with a
  // valid session. Neither credentials nor a session also gives 403. Then phone and text are
  // checked. No UTF-8 check is made because the bytes are Windows-1251.
  void PostForm(const httplib::Request& request, httplib::Response& response) {
    // The page is windows-1251, so the browser sends the fields in windows-1251.
    auto fields = ParseFormBody(request.body);
    std::string login = FirstField(fields, "login");
    std::string sessionLogin = SessionLogin(request);
    if (!login.empty()) {
      if (!CredentialsMatch(login, FirstField(fields, "password"))) {
        return FormError(response, 403, sessionLogin, "Ошибка: неверный логин или пароль");
      }
      // A login in the same submission starts a new session, whose cookie goes out with the result
      // page.
      std::string token = NewSession(login);
      SetSessionCookie(response, token);
      sessionLogin = login;
    } else if (sessionLogin.empty()) {
      return FormError(response, 403, "", "Ошибка: войдите в систему (укажите логин и пароль)");
    }
    std::string phone = FirstField(fields, "phone");
    std::string text = FirstField(fields, "text");
    if (!IsValidPhone(phone)) {
      return FormError(response, 400, sessionLogin,
                       "Ошибка: номер телефона должен содержать от 5 до 15 цифр");
    }
    if (TrimAscii(text).empty()) {
      return FormError(response, 400, sessionLogin, "Ошибка: пустое сообщение");
    }
    if (text.size() > kMaxTextBytes) {
      return FormError(response, 400, sessionLogin, "Ошибка: слишком длинное сообщение");
    }
    Accepted message{0, "POST /form", "windows-1251", phone, text, sessionLogin};
    Record(&message);
    // Fixed text is converted piece by piece, and user bytes are appended between the pieces
    // unconverted. HexBytes yields ASCII, which is the same bytes in both charsets.
    std::string body =
        Cp1251(
            "<p id=\"status\" class=\"ok\">SMS accepted</p>\n"
            "<p>Сообщение принято к отправке.</p>\n<table>\n"
            "<tr><th>Номер</th><td id=\"id\">" +
            std::to_string(message.id) +
            "</td></tr>\n"
            "<tr><th>Отправитель</th><td id=\"login\">") +
        HtmlEscape(sessionLogin) + Cp1251("</td></tr>\n<tr><th>Телефон</th><td id=\"phone\">") +
        HtmlEscape(phone) + Cp1251("</td></tr>\n<tr><th>Текст</th><td><pre id=\"text\">") +
        HtmlEscape(text) + Cp1251("</pre></td></tr>\n<tr><th>Байты</th><td id=\"bytes\">") +
        HexBytes(text) + "</td></tr>\n</table>\n";
    response.set_content(Cp1251Page("Отправка SMS", body), kCp1251Html);
  }
};

DemoGateway::DemoGateway(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DemoGateway::~DemoGateway() = default;

// The journal is opened before binding, so a journal failure leaves no port held. open uses
// O_APPEND so existing entries stay, O_CREAT with mode 0600 for a new file, and O_CLOEXEC.
std::unique_ptr<DemoGateway> DemoGateway::Create(const GatewayOptions& options,
                                                 std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (!options.journalPath.empty()) {
    impl->journalFd =
        open(options.journalPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (impl->journalFd < 0) {
      *error = "cannot open the journal " + options.journalPath + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  impl->Install();
  // The library's default also sets SO_REUSEPORT, which would let a second gateway share the
  // port and take half of the requests; a busy port must be an error instead.
  // A stop waits for open keep-alive connections to time out; keep that wait short.
  impl->server.set_keep_alive_timeout(1);
  // This callback replaces the library's own, so SO_REUSEADDR is the only option set on the
  // socket.
  impl->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Only the loopback address: the demo must never be reachable from another machine.
  if (options.port == 0) {
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    // The system's choice is read back here; a result of 0 or less is treated as failure.
    if (impl->port <= 0) {
      *error = "cannot listen on 127.0.0.1";
      return nullptr;
    }
  } else {
    if (!impl->server.bind_to_port("127.0.0.1", options.port)) {
      *error = "cannot listen on 127.0.0.1:" + std::to_string(options.port) +
               " (is another program using that port?)";
      return nullptr;
    }
    impl->port = options.port;
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<DemoGateway>(new DemoGateway(std::move(impl)));
}

// The bound port, including the one the system chose when options.port was 0.
int DemoGateway::port() const { return impl_->port; }

// listen_after_bind blocks until server.stop() ends the loop. A Stop landing after this check but
// before the loop starts is why main calls Stop repeatedly until Run returns.
bool DemoGateway::Run() {
  if (impl_->stopRequested) return true;
  return impl_->server.listen_after_bind();
}

void DemoGateway::Stop() {
  // The flag is set first, so a Run that has not yet checked it returns without serving.
  impl_->stopRequested = true;
  impl_->server.stop();
}

}  // namespace quorvel::demo
