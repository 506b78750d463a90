#pragma once

namespace quorvel::record {

// The name of the isolated world the recorder's script runs in, and of the binding it reports
// through; the page's own scripts see neither.
inline constexpr char kRecorderWorld[] = "quorvel-record";
inline constexpr char kRecorderBinding[] = "quorvelRecordStep";

// The script injected into every document of the recorded window. It marks the fields the
// person changed (trusted input and change events only: what the page's scripts set is left
// out), keeps the page as it loaded, and on each form submission reports the form (name, id,
// place), its fields and how it was sent: the clicked button, or Enter/submit.
const char* RecorderScript();

}  // namespace quorvel::record
