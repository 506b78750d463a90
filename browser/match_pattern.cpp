#include "browser/match_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel {

struct MatchPattern::Compiled {
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

MatchPattern::MatchPattern() = default;
MatchPattern::~MatchPattern() = default;

void MatchPattern::SetMatchPattern(const std::string& pattern) {
  // Compilation waits for the first match so that an invalid pattern fails where it is used.
  if (pattern != pattern_ || !compiled_) {
    pattern_ = pattern;
    compiled_.reset();
  }
}

void MatchPattern::Compile() {
  if (compiled_) return;
  // Patterns and texts are UTF-8, so caseless matching knows every alphabet's letters. A
  // text with bytes that are not UTF-8 is still searched: those bytes match nothing.
  const std::string& utf8 = pattern_;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_MULTILINE,
                                   &errorCode, &errorOffset, nullptr);
  if (!code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(errorCode, buffer, sizeof buffer);
    throw Error(std::string("Invalid regular expression \"") + utf8 + "\" at offset " +
                std::to_string(errorOffset) + ": " + reinterpret_cast<const char*>(buffer));
  }
  compiled_ = std::make_unique<Compiled>();
  compiled_->code = code;
}

bool MatchPattern::Matches(const std::string& subject) { return Search(subject).has_value(); }

std::optional<MatchPattern::Match> MatchPattern::Search(const std::string& subject) {
  Compile();
  const std::string& utf8 = subject;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
  int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0,
                       0, data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) {
    pcre2_match_data_free(data);
    return std::nullopt;
  }
  if (rc < 0) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(rc, buffer, sizeof buffer);
    pcre2_match_data_free(data);
    throw Error(std::string("Regular expression match failed: ") +
                reinterpret_cast<const char*>(buffer));
  }
  uint32_t groupCount = 0;
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &groupCount);
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Match match;
  auto piece = [&](size_t i) -> std::optional<std::string> {
    if (ovector[2 * i] == PCRE2_UNSET) return std::nullopt;
    return std::string(
        std::string_view(utf8).substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
  };
  match.whole = piece(0).value_or("");
  for (uint32_t i = 1; i <= groupCount; ++i) {
    // Groups past the highest one that took part are not in the ovector's used range.
    match.groups.push_back(static_cast<int>(i) < rc ? piece(i) : std::nullopt);
  }
  pcre2_match_data_free(data);
  return match;
}

}  // namespace quorvel
