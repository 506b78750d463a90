#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The one shared regular expression of the run. SetMatchPattern sets the expression; a match
// is a search anywhere in the subject with case ignored (Cyrillic letters too), "." matching
// line breaks, "^" and "$" matching at line breaks, greedy repetition. Patterns and subjects
// are UTF-8. An invalid pattern raises quorvel::Error at its first use, not when set.
class MatchPattern {
 public:
  struct Match {
    std::string whole;
    // groups[i] is group i + 1; nullopt when that group took no part in the match.
    std::vector<std::optional<std::string>> groups;
  };

  MatchPattern();
  ~MatchPattern();
  MatchPattern(const MatchPattern&) = delete;
  MatchPattern& operator=(const MatchPattern&) = delete;

  void SetMatchPattern(const std::string& pattern);
  const std::string& Pattern() const { return pattern_; }

  // True when the pattern is found anywhere in the subject.
  bool Matches(const std::string& subject);
  // The first match with its capture groups, or nullopt.
  std::optional<Match> Search(const std::string& subject);

 private:
  void Compile();

  struct Compiled;
  std::string pattern_;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace quorvel
