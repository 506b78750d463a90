/*
 * Finds a link or image whose address or text matches a pattern in the page's documents and clicks
 * it. SearchDocuments hands the visitor the top document's elements first and then each frame's.
 * ClickLink's visitor is FindAndClickLink, which uses FindLink with the environment's shared
 * matcher, then clicks and waits. Errors in the top document reach the caller, while frame errors
 * can be caught and returned.
 */
#include "browser/links.h"

#include <exception>

#include "browser/navigation.h"
#include "support/error.h"

namespace quorvel {

DocumentSearch SearchDocuments(PageDocument& page, const std::string& tagName,
                               UnreadableFrame unreadable,
                               const std::function<bool(const std::vector<ElementInfo>&)>& visit) {
  DocumentSearch search;
  search.found = visit(page.Elements(DocumentId{}, tagName));
  if (search.found) return search;
  // Nothing is caught on this path: a frame marked unreadable ends the loop quietly, so later
  // frames are never read, and any other error reaches the caller.
  if (unreadable == UnreadableFrame::EndBeforeIt) {
    for (const FrameInfo& frame : page.Frames()) {
      if (!frame.readable) break;
      if ((search.found = visit(page.Elements(frame.id, tagName)))) break;
    }
    return search;
  }
  // Only the frame loop is guarded, so a failure here leaves found false and returns the message;
  // a failure in the top document above still propagates.
  try {
    for (const FrameInfo& frame : page.Frames()) {
      if ((search.found = visit(page.Elements(frame.id, tagName)))) break;
    }
  } catch (const std::exception& error) {
    search.frameFailure = error.what();
  }
  return search;
}

std::optional<ElementInfo> FindLink(const std::vector<ElementInfo>& elements,
                                    const std::string& pattern, MatchPattern& matcher) {
  matcher.SetMatchPattern(pattern);
  for (const ElementInfo& element : elements) {
    // Each element's address is tried before its text, but the first element in order that matches
    // either one wins.
    if (matcher.Matches(element.address) || matcher.Matches(element.innerText)) return element;
  }
  return std::nullopt;
}

bool FindAndClickLink(BrowserEnvironment& env, const std::vector<ElementInfo>& elements,
                      const std::string& pattern) {
  std::optional<ElementInfo> link = FindLink(elements, pattern, env.matcher);
  if (!link) return false;
  env.currentBrowser().Click(link->ref);
  env.pump.ProcessMessages();
  WaitForBrowser(env);
  return true;
}

LinkClick ClickLink(BrowserEnvironment& env, const std::string& tagName,
                    const std::string& pattern) {
  LinkClick click;
  try {
    Browser& browser = env.currentBrowser();
    if (!browser.HasDocument()) throw Error("The browser holds no document.");
    // An empty collection is passed over without a look at the pattern.
    DocumentSearch search =
        SearchDocuments(browser, tagName, UnreadableFrame::EndWithFailure,
                        [&env, &pattern](const std::vector<ElementInfo>& elements) {
                          return !elements.empty() && FindAndClickLink(env, elements, pattern);
                        });
    click.clicked = search.found;
    click.frameFailure = search.frameFailure;
  } catch (...) {
    // The page may have begun loading before the failure; it is waited for all the same.
    WaitForBrowser(env);
    throw;
  }
  // This wait also runs when nothing was clicked, so ClickLink always waits before returning.
  WaitForBrowser(env);
  return click;
}

}  // namespace quorvel
