/*
 * Turns a message into its file's text and back, and checks the values that go into it.
 * FormatMessage writes one "Key: value" line per field and then the text. ParseMessage splits
 * lines up to "Text:" and hands each to ApplyField, which checks and stores it. EscapeRest and
 * UnescapeRest keep the unsent rest on one line, while OneLine flattens the other values.
 * NewMessageId makes names that IsMessageId accepts.
 */
#include "outbox/message.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "outbox/shown_text.h"

namespace quorvel::outbox {
namespace {

// Indexed by the State's numeric value, so its order must follow the enum's: Incoming, Queued,
// Sending, Sent, Failed.
constexpr const char* kStateNames[] = {"incoming", "queued", "sending", "sent", "failed"};

bool ParseCount(const std::string& text, long long& value) {
  // At most 18 digits stay below the long long limit, so stoll cannot overflow. Signs, blanks and
  // an empty text are refused.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  value = std::stoll(text);
  return true;
}

bool IsScenarioName(const std::string& name) {
  // The check a file's Scenario line must pass to be read. ProgramSender::Send applies the
  // stricter CheckScenarioName before running quorvel.
  if (name.empty() || name.size() > 200 || name[0] == '-') return false;
  return std::ranges::none_of(name,
                              [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); });
}

// The unsent rest on one line, every byte kept: control characters and "%" as %XX.
std::string EscapeRest(const std::string& text) {
  std::string out;
  // Room for "%XX" and its NUL. For example, a line break becomes "%0A" and "%" itself becomes
  // "%25".
  char hex[4];
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '%') {
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool UnescapeRest(const std::string& line, std::string& text) {
  text.clear();
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      text.push_back(line[i]);
      continue;
    }
    // Two hex digits must follow the "%". "ab%4" fails because i+2 reaches the size, and "%G1"
    // fails the digit test. "a%25b" reads back as "a%b".
    if (i + 2 >= line.size() || !std::isxdigit(static_cast<unsigned char>(line[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(line[i + 2])))
      return false;
    text.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  return true;
}

// Applies one "Key: value" line; fails with what is wrong with the line.
ErrorOr<void> ApplyField(Message& m, const std::string& key, const std::string& value) {
  // When a key is repeated, a single-valued field keeps its last line, while Scenario and Event
  // lines append in file order.
  long long number = 0;
  bool ok = true;
  if (key == "Id") {
    m.id = value;
    ok = IsMessageId(value);
  } else if (key == "State") {
    auto state = StateFromName(value);
    ok = state.has_value();
    if (ok) m.state = *state;
  } else if (key == "Phone") {
    auto phone = NormalizePhone(value);
    ok = phone.has_value();
    if (ok) m.phone = *phone;
  } else if (key == "Scenario") {
    ok = IsScenarioName(value);
    m.scenarios.push_back(value);
  } else if (key == "As-Typed") {
    // Any value other than "yes", "no" included, reads as false. These three flags never fail.
    m.asTyped = value == "yes";
  } else if (key == "All-Pieces") {
    m.allPieces = value == "yes";
  } else if (key == "Created") {
    ok = ParseTime(value, m.created);
  } else if (key == "Since") {
    ok = ParseTime(value, m.since);
  } else if (key == "Next-Attempt") {
    ok = ParseTime(value, m.nextAttempt);
  } else if (key == "Attempts") {
    ok = ParseCount(value, number) && number < 1000000;
    m.attempts = static_cast<int>(number);
  } else if (key == "May-Have-Been-Sent") {
    m.maybeSent = value == "yes";
  } else if (key == "Next-Piece") {
    // Zero is refused because FormatMessage writes Next-Piece only while nextPiece is positive.
    ok = ParseCount(value, number) && number > 0 && number < 1000000;
    m.nextPiece = static_cast<int>(number);
  } else if (key == "Unsent") {
    ok = UnescapeRest(value, m.unsent) && !m.unsent.empty();
  } else if (key == "Taken") {
    ok = ParseTime(value, m.taken);
  } else if (key == "Taken-Order") {
    ok = ParseCount(value, number);
    m.takenOrder = number;
  } else if (key == "Queued-By-Uid") {
    ok = ParseCount(value, number) && number < (1LL << 32) - 1;
    m.queuedBy = static_cast<uid_t>(number);
  } else if (key == "Reason") {
    m.reason = value;
  } else if (key == "Event") {
    m.history.push_back(value);
  } else {
    ok = false;
  }
  if (ok) return {};
  // The value goes through OneLine and is cut to 80 bytes, so the reason stays one short line.
  return ErrorOr<void>::Failure("bad line \"" + key + ": " + OneLine(value).substr(0, 80) + "\"");
}

}  // namespace

const char* StateName(State state) { return kStateNames[static_cast<int>(state)]; }

std::optional<State> StateFromName(const std::string& name) {
  for (int i = 0; i < 5; ++i)
    if (name == kStateNames[i]) return static_cast<State>(i);
  return std::nullopt;
}

// With asTyped set and scenarios {"a", "b"}, the result is {"-T", "-J", "a", "-J", "b"}: each
// scenario gets its own -J, in order.
std::vector<std::string> Message::Switches() const {
  std::vector<std::string> switches;
  if (asTyped) switches.push_back("-T");
  if (allPieces) switches.push_back("-B");
  for (const std::string& scenario : scenarios) {
    switches.push_back("-J");
    switches.push_back(scenario);
  }
  return switches;
}

void Message::AddEvent(Seconds time, const std::string& event) {
  history.push_back(FormatTime(time) + " " + OneLine(event));
}

// Optional lines are written only when set, matching what ParseMessage accepts. The text follows
// "Text:" unescaped, because the parser takes the rest as it stands.
std::string FormatMessage(const Message& m) {
  std::ostringstream out;
  out << "Id: " << m.id << "\nState: " << StateName(m.state) << "\nPhone: " << m.phone << "\n";
  for (const std::string& scenario : m.scenarios) out << "Scenario: " << scenario << "\n";
  out << "As-Typed: " << (m.asTyped ? "yes" : "no") << "\n";
  out << "All-Pieces: " << (m.allPieces ? "yes" : "no") << "\n";
  out << "Created: " << FormatTime(m.created) << "\nSince: " << FormatTime(m.since) << "\n";
  out << "Attempts: " << m.attempts << "\nNext-Attempt: " << FormatTime(m.nextAttempt) << "\n";
  out << "May-Have-Been-Sent: " << (m.maybeSent ? "yes" : "no") << "\n";
  if (m.taken > 0)
    out << "Taken: " << FormatTime(m.taken) << "\nTaken-Order: " << m.takenOrder << "\n";
  if (m.queuedBy) out << "Queued-By-Uid: " << *m.queuedBy << "\n";
  if (m.nextPiece > 0) {
    out << "Next-Piece: " << m.nextPiece << "\nUnsent: " << EscapeRest(m.unsent) << "\n";
  }
  if (!m.reason.empty()) out << "Reason: " << OneLine(m.reason) << "\n";
  for (const std::string& event : m.history) out << "Event: " << OneLine(event) << "\n";
  out << "Text:\n" << m.text;
  return out.str();
}

ErrorOr<Message> ParseMessage(const std::string& text) {
  Message m;
  bool sawId = false, sawPhone = false, sawCreated = false;
  size_t at = 0;
  while (true) {
    size_t end = text.find('\n', at);
    // A header that ends without a line break, or has no "Text:" line, fails here.
    if (end == std::string::npos) return ErrorOr<Message>::Failure("no \"Text:\" line");
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line == "Text:") break;
    // The line is split at the first ": ", so a value may itself hold ": ".
    size_t colon = line.find(": ");
    if (colon == std::string::npos) {
      return ErrorOr<Message>::Failure("a line that is not \"Key: value\"");
    }
    std::string key = line.substr(0, colon);
    if (auto applied = ApplyField(m, key, line.substr(colon + 2)); !applied) {
      return ErrorOr<Message>::Failure(applied.Reason());
    }
    sawId |= key == "Id";
    sawPhone |= key == "Phone";
    sawCreated |= key == "Created";
  }
  // Everything after the "Text:" line, line breaks included, is the text, which may be empty.
  m.text = text.substr(at);
  if (!sawId || !sawPhone || !sawCreated) {
    return ErrorOr<Message>::Failure("the Id, Phone or Created line is missing");
  }
  // Files written before messages kept their unsent rest have neither line.
  if ((m.nextPiece > 0) != !m.unsent.empty()) {
    return ErrorOr<Message>::Failure("a Next-Piece line without an Unsent line, or the reverse");
  }
  if (m.since == 0) m.since = m.created;
  return m;
}

// The tests run in order, and the first that matches gives the reason. "-x" is refused for its
// leading "-", and ".x/y" for its "/", which is checked before the leading ".".
ErrorOr<void> CheckScenarioName(const std::string& name) {
  std::string why;
  if (name.empty()) {
    why = "it is empty";
  } else if (name.size() > kMaxScenarioName) {
    why = "it is longer than " + std::to_string(kMaxScenarioName) + " bytes";
  } else if (name.find('/') != std::string::npos) {
    why = "it holds a \"/\"";
  } else if (name[0] == '.') {
    why = "it begins with \".\"";
  } else if (name[0] == '-') {
    why = "it begins with \"-\"";
  } else if (std::ranges::any_of(
                 name, [](unsigned char c) { return c == ' ' || c < 0x20 || c == 0x7f; })) {
    why = "it holds a blank or a control character";
  }
  if (why.empty()) return {};
  return ErrorOr<void>::Failure("not a scenario name: \"" + Shown(name) + "\" (" + why + ")");
}

ErrorOr<void> CheckScenarios(const Message& message) {
  for (const std::string& scenario : message.scenarios)
    if (auto checked = CheckScenarioName(scenario); !checked) return checked;
  return {};
}

std::string NewMessageId(Seconds now) {
  unsigned char random[8] = {};
  size_t got = 0;
  // Loops until all eight bytes are filled. A short read adds what came, and a call returning n ≤
  // 0 is retried.
  while (got < sizeof random) {
    ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string time = FormatTime(now);  // 2026-12-13T15:45:01Z
  std::string id;
  // Keeps only the digits and 'T' of the formatted time: 8 date digits, 'T' and 6 time digits make
  // 15 characters. Then '-' and 16 hex digits bring the length to the 32 that IsMessageId expects.
  for (char c : time)
    if (std::isdigit(static_cast<unsigned char>(c)) || c == 'T') id.push_back(c);
  id.push_back('-');
  char hex[3];
  for (unsigned char byte : random) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    id += hex;
  }
  return id;
}

bool IsMessageId(const std::string& name) {
  // 20261213T154501-0123456789abcdef
  if (name.size() != 32 || name[8] != 'T' || name[15] != '-') return false;
  // Positions 0–7 and 9–14 must be decimal digits, and 16–31 lowercase hex, so an uppercase hex
  // digit is refused.
  for (size_t i = 0; i < name.size(); ++i) {
    if (i == 8 || i == 15) continue;
    char c = name[i];
    bool digit = c >= '0' && c <= '9';
    if (i < 15 ? !digit : !(digit || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> NormalizePhone(const std::string& phone) {
  std::string digits;
  for (size_t i = 0; i < phone.size(); ++i) {
    char c = phone[i];
    // "+7 (900) 123-45-67" becomes "+79001234567". A "+" is kept only before the first digit;
    // anywhere later it fails the digit test.
    if (c == ' ' || c == '-' || c == '(' || c == ')') continue;
    if (c == '+' && digits.empty()) {
      digits.push_back(c);
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits.push_back(c);
  }
  // The count leaves out the "+", so 4 to 20 digits pass and "+123", with its three digits, fails.
  size_t count = digits.size() - (digits.starts_with('+') ? 1 : 0);
  if (count < 4 || count > 20) return std::nullopt;
  return digits;
}

std::string OneLine(const std::string& text) {
  std::string out;
  // The byte is compared unsigned, so UTF-8 bytes of 0x80 and above are kept. Only C0 controls and
  // DEL turn into blanks.
  for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
  return out;
}

}  // namespace quorvel::outbox
