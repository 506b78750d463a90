#pragma once

// ErrorOr lives in support/base, below every library that reports failure with it (the outbox
// among them, which links no Qt); this name stays for the code that includes it from here.
#include "support/base/error_or.h"  // IWYU pragma: export
