#pragma once

// The text helpers live in support/base, so that the outbox, which links no Qt, shares them;
// this name stays for the code that includes it from here.
#include "support/base/text_utils.h"  // IWYU pragma: export
