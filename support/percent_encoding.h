#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The characters that encodeURIComponent leaves as they are besides letters and digits.
inline constexpr std::string_view kUriComponentUnreserved = "-_.!~*'()";

// The characters a file:// address keeps as they are besides letters and digits: the path's
// separators and the unreserved marks of an address.
inline constexpr std::string_view kFilePathUnreserved = "/-_.~";

// Percent-encodes the bytes of a text: ASCII letters, digits and the characters of `unreserved`
// stay as they are, every other byte becomes "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view text, std::string_view unreserved);

// The bytes as lower-case hex pairs separated by single blanks ("d0 9f"), for showing bytes
// that are no plain text.
std::string HexBytes(std::string_view bytes);

}  // namespace quorvel
