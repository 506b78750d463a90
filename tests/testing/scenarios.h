#pragma once

#include <string>

namespace quorvel::testing {

// A GET scenario for a local test site, SITE standing for the site's address (as
// ProgramHome::WriteScenario replaces it). Request answers `request`, a script expression of
// phone and text; ResultHTML counts a page that holds "accepted" as sent and answers `refusal`
// for any other.
struct GetScenario {
  std::string request =
      R"("SITE/send?phone=" + encodeURIComponent(phone) + "&text=" + encodeURIComponent(text))";
  std::string referer = {};  // what Referer answers
  std::string header = {};   // what Header answers
  std::string refusal = "refused";
  int maxLength = 160;  // what MaxLength answers; 0 leaves MaxLength out
  bool judged = true;   // false leaves ResultHTML and Timeout to the caller

  std::string Text() const {
    std::string text = "\n";
    if (maxLength > 0) {
      text += "function MaxLength(translit) { return " + std::to_string(maxLength) + "; }\n";
    }
    text += "function Request(phone, text, translit, login, password) {\n  return " + request +
            ";\n}\n"
            "function Referer() { return \"" +
            referer +
            "\"; }\n"
            "function Header() { return \"" +
            header +
            "\"; }\n"
            "function TypeRequest() { return \"GET\"; }\n";
    if (judged) {
      text += "function ResultHTML(page) { return page.indexOf(\"accepted\") >= 0 ? \"OK\" : \"" +
              refusal +
              "\"; }\n"
              "function Timeout(result) { return 0; }\n";
    }
    return text;
  }
};

}  // namespace quorvel::testing
