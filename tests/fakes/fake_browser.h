#pragma once

#include "browser/browser.h"
#include "tests/fakes/fake_browser_session.h"
#include "tests/fakes/fake_page.h"
#include "tests/fakes/fake_page_loading.h"

namespace quorvel::testing {

// A browser without a browser, put together from the fake of each role: loading
// (FakePageLoading), the page's documents and actions (FakePage) and the session
// (FakeBrowserSession). Every request and action is recorded.
class FakeBrowser : public Browser,
                    public FakePageLoading,
                    public FakePage,
                    public FakeBrowserSession {};

}  // namespace quorvel::testing
