#pragma once

namespace quorvel {

// Every request of every browser of a run carries this user agent: the gateways' pages were
// written for it, and quorvel-check shows it as the header its requests would carry.
inline constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)";

}  // namespace quorvel
