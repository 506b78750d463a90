#pragma once

#include <string>
#include <string_view>

namespace quorvel::outbox {

// What Shown does with line breaks and tabs: a log line keeps to one line, while a message's
// text on the terminal keeps its lines.
enum class LineBreaks { Escaped, Kept };

// A name or a text that came from a file, a client or another user, made safe to put into a log
// line or onto a terminal: control characters are written out ("\n", "\r", "\t", "\x1b" for
// ESC, "\u009b" for the C1 controls that some terminals obey in UTF-8), so that a file name
// cannot forge a log line and a text cannot drive the terminal that shows it. Every other byte,
// a backslash among them, stays as it is.
std::string Shown(std::string_view text, LineBreaks breaks = LineBreaks::Escaped);

}  // namespace quorvel::outbox
