#pragma once

#include <string>
#include <vector>

#include "browser/browser_environment.h"

namespace quorvel {

// Splits a text into lines at CR LF, CR or LF and ends every line with CR LF.
std::string NormaliseLineEnds(const std::string& text);

// Takes the current browser's page markup (as the server sent it, or else the serialised
// document) as the page text, every line ended by CR LF. Returns false after an error, which
// is shown as "QUORVEL(495) " and its message unless the run is quiet; the page text then
// keeps its earlier value.
bool HTMLToString(BrowserEnvironment& env, std::string& pageText);

// Finds the first element with that tag ("A" or "IMG", in any case) whose address or visible
// text matches the pattern, in the page and then in its frames, clicks it and waits. Always
// waits once more before it returns. An error in the page itself passes to the caller; an
// error in a frame is shown in a box (in quiet mode too) and ends the search.
bool ClickLink(BrowserEnvironment& env, const std::string& tagName, const std::string& pattern);

// The inner step of ClickLink over one collection: clicks the first element whose address,
// or else text, matches the pattern, then waits. True when an element was clicked.
bool FindAndClickLink(BrowserEnvironment& env, const std::vector<ElementInfo>& elements,
                      const std::string& pattern);

}  // namespace quorvel
