/*
 * Turns the program's parameter list into a CheckCommandLine in one pass. Options and the scenario
 * name are read in the loop, and the first positional parameter after the scenario stops it. The
 * rest are then read as the phone followed by either the message words or "=" and a message file.
 * The usage text is kept apart, for the caller to print on kUsage or kWrong.
 */
#include "check/check_command_line.h"

#include "run/message.h"
#include "support/base/text_utils.h"

namespace quorvel::check {

CheckCommandLine ReadCheckCommandLine(const std::vector<std::string>& parameters) {
  CheckCommandLine line;
  CheckOptions& o = line.options;
  // Returns a copy of line with kWrong and the error set, so options read before the mistake stay
  // in the returned value.
  auto wrong = [&line](const std::string& error) {
    line.action = CheckCommandLine::Action::kWrong;
    line.error = error;
    return line;
  };
  bool optionsEnded = false;
  bool haveScenario = false;
  // Declared outside the loop because, after the loop, i indexes the phone: the first positional
  // parameter after the scenario.
  size_t i = 1;
  for (; i < parameters.size(); ++i) {
    const std::string& p = parameters[i];
    // A lone "-" is not an option, and "/" counts only in two-character form. So "/T" is an option
    // while "/home/x.jss" is the scenario. After "--" every parameter is positional.
    bool option = !optionsEnded && p.size() > 1 && (p[0] == '-' || (p[0] == '/' && p.size() == 2));
    if (!option) {
      if (!haveScenario) {
        o.scenario = p;
        haveScenario = true;
        continue;
      }
      // Options after the phone are not read: with "x.jss 123 -T hi", "-T" becomes a message word.
      break;  // the phone
    }
    // Only -T and -B (and /T, /B) are matched case-insensitively; every other option must be typed
    // exactly.
    std::string lower = AsciiLower(p);
    if (p == "--") {
      optionsEnded = true;
    } else if (lower == "-t" || lower == "/t") {
      o.noTransliteration = true;
    } else if (lower == "-b" || lower == "/b") {
      o.splitLongMessages = true;
    } else if (p == "--json") {
      o.format = OutputFormat::kJson;
    } else if (p == "-h" || p == "--help") {
      line.action = CheckCommandLine::Action::kUsage;
      return line;
    } else if (p == "--version") {
      line.action = CheckCommandLine::Action::kVersion;
      return line;
    } else if (p == "--page") {
      // The next parameter is taken as the file name even if it looks like an option. --page
      // repeats and appends, while --form-page keeps the last one given.
      if (i + 1 >= parameters.size()) return wrong("--page needs a file name");
      o.pages.push_back(parameters[++i]);
    } else if (p.rfind("--page=", 0) == 0) {
      // Size 7 is "--page=" with nothing after it.
      if (p.size() == 7) return wrong("--page needs a file name");
      o.pages.push_back(p.substr(7));
    } else if (p == "--form-page") {
      if (i + 1 >= parameters.size()) return wrong("--form-page needs a file name");
      o.formPage = parameters[++i];
    } else if (p.rfind("--form-page=", 0) == 0) {
      if (p.size() == 12) return wrong("--form-page needs a file name");
      o.formPage = p.substr(12);
    } else {
      return wrong("unknown option " + p);
    }
  }
  // -h and --version return earlier, so they need no scenario.
  if (!haveScenario) return wrong("no scenario named");
  // The phone is optional. Without it no message is read, and phone stays empty.
  if (i < parameters.size()) {
    o.phone = parameters[i++];
    if (i < parameters.size() && parameters[i] == "=") {
      std::string name = MessageFileName(parameters, i + 1);
      // An empty name from MessageFileName counts as missing.
      if (name.empty()) return wrong("\"=\" needs a message file name");
      o.messageFile = name;
    } else {
      // Every remaining parameter is one word, possibly none. For "x.jss 123 hello world" the
      // message is {"hello", "world"}.
      o.message.assign(parameters.begin() + static_cast<std::ptrdiff_t>(i), parameters.end());
    }
  }
  return line;
}

const char* CheckUsageText() {
  return "Usage: quorvel-check [options] <scenario name or file.jss> [<phone> <message words...>]\n"
         "       quorvel-check [options] <scenario> <phone> = <message file>\n"
         "\n"
         "Tries a quorvel scenario without sending anything: loads it as quorvel does, lists\n"
         "its functions, shows the request each message piece makes, and judges saved pages.\n"
         "It makes no request. Only --form-page starts a browser, which shows the saved\n"
         "copy and refuses every network request.\n"
         "\n"
         "  -T               do not transliterate the message (as quorvel -T)\n"
         "  -B               cut a long message into several pieces (as quorvel -B)\n"
         "  --page FILE      a saved answer page for the next piece: its verdict is shown\n"
         "                   (repeat for the second piece and so on)\n"
         "  --form-page FILE a saved copy of the page that holds the form of a FORM\n"
         "                   scenario: shows the form the FORM line finds, what each item\n"
         "                   matches, the sending element and the fields a send carries\n"
         "  --json           print the report as JSON\n"
         "  -h, --help       this text\n"
         "  --version        the version\n"
         "\n"
         "Exit status: 0 the scenario is complete for its kind of request, 1 a problem was\n"
         "found (with --form-page also a form or an item that matches nothing), 2 the\n"
         "command line is wrong. Without --form-page the result of a FORM send is unknown.\n";
}

}  // namespace quorvel::check
