#pragma once

#include <string>
#include <vector>

namespace quorvel::record {

// The texts the answer page shows that the form's page did not: its visible lines, trimmed,
// without the ones the form page had too, without repeats, at most `limit` of them in page
// order. These are what a person may pick as the sign that the message went.
std::vector<std::string> VerdictOffers(const std::string& formPageText,
                                       const std::string& answerText, size_t limit = 9);

}  // namespace quorvel::record
