#pragma once

namespace quorvel {

// The icon a message box carries. Kept apart from the boxes, so that a part that only says what
// is to be shown (and shows nothing itself) can name the icon without the boxes.
enum class MessageIcon { None, Information, Error };

}  // namespace quorvel
