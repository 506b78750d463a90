#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser_environment.h"
#include "browser/page_document.h"

namespace quorvel {

// How a search through the page's frames treats a frame it cannot read.
enum class UnreadableFrame {
  // Every frame is read; a frame that fails (in being read, or in what the caller does with its
  // elements) ends the search, and the failure is handed back for the caller to show.
  EndWithFailure,
  // The search ends quietly before the first frame the browser marks as unreadable; any other
  // failure passes to the caller.
  EndBeforeIt,
};

// How a search through the page's documents ended.
struct DocumentSearch {
  bool found = false;        // `visit` said it was done
  std::string frameFailure;  // why a frame ended the search (UnreadableFrame::EndWithFailure)
};

// The one walk over the documents of a page for a link: the top document's elements of the tag
// and then each frame's, in document order, each handed to `visit` until it answers true. The
// top document's failures always pass to the caller.
DocumentSearch SearchDocuments(PageDocument& page, const std::string& tagName,
                               UnreadableFrame unreadable,
                               const std::function<bool(const std::vector<ElementInfo>&)>& visit);

// The first element whose address, or else text, matches the pattern: the link that ClickLink
// clicks in that collection. None when no element matches.
std::optional<ElementInfo> FindLink(const std::vector<ElementInfo>& elements,
                                    const std::string& pattern, MatchPattern& matcher);

// The inner step of ClickLink over one collection: clicks the first element whose address,
// or else text, matches the pattern, then waits. True when an element was clicked.
bool FindAndClickLink(BrowserEnvironment& env, const std::vector<ElementInfo>& elements,
                      const std::string& pattern);

// What a search for a link came to: whether one was clicked, and why the search ended early
// when a frame could not be read (for the caller to show; empty otherwise).
struct LinkClick {
  bool clicked = false;
  std::string frameFailure;
};

// Finds the first element with that tag ("A" or "IMG", in any case) whose address or visible
// text matches the pattern, in the page and then in its frames, clicks it and waits. Always
// waits once more before it returns. An error in the page itself passes to the caller; an
// error in a frame ends the search and is returned.
LinkClick ClickLink(BrowserEnvironment& env, const std::string& tagName,
                    const std::string& pattern);

}  // namespace quorvel
