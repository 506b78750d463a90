#pragma once

#include "browser/browser_session.h"
#include "browser/element_info.h"
#include "browser/page_actions.h"
#include "browser/page_document.h"
#include "browser/page_loading.h"

namespace quorvel {

// One browser window (the run's first browser, or the window a pop-up opened) in every
// role the program has for it. Each part of the program depends on the roles it uses: the
// navigation and its waits on PageLoading, the page text and the forms on PageDocument and
// PageActions, the start, the pictures and the pop-ups on BrowserSession. The run holds its
// windows as Browser, since a pop-up becomes the current window for every role at once.
//
// The roles are virtual bases, so that one implementation may serve them all and a test double
// may be put together from one double per role.
class Browser : public virtual PageLoading,
                public virtual PageDocument,
                public virtual PageActions,
                public virtual BrowserSession {};

}  // namespace quorvel
