/*
 * Picks the lines of an answer page that its form page did not have. Both texts are split into
 * trimmed, non-empty lines. The form page's lines seed a set of known lines. Each answer line not
 * yet in the set is offered and then added to the set, so repeats drop out, until limit offers are
 * taken.
 */
#include "record/verdict_offers.h"

#include <algorithm>
#include <set>

namespace quorvel::record {
namespace {

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(begin, end - begin + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= lets a last line without a trailing newline be read: "a\nb" gives "a", then "b", and
  // start ends at 4.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Trimmed(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> VerdictOffers(const std::string& formPageText,
                                       const std::string& answerText, size_t limit) {
  std::vector<std::string> before = Lines(formPageText);
  std::set<std::string> known(before.begin(), before.end());
  std::vector<std::string> offers;
  for (const std::string& line : Lines(answerText)) {
    // A limit of zero gives no offers.
    if (offers.size() >= limit) break;
    if (known.insert(line).second) offers.push_back(line);
  }
  return offers;
}

}  // namespace quorvel::record
