#pragma once

#include <string>
#include <vector>

#include "browser/browser.h"

namespace quorvel::chromium {

// The page-side function of an element walk, called with the document, the tag name to keep
// (a script text literal; empty for every element) and whether to read everything (true) or
// the form fields only (false).
//
// It answers with the JSON text of arrays rather than of an object per element, which keeps
// the reply small and quick to build, send and parse:
// {"forms": [index, name, ...], "elements": [record, ...]}.
// "forms" lists each FORM element that holds a walked element once, as its index among the
// document's forms, its name attribute and its id attribute. A record is
//   [index, tag, name, form, id, type, value, checked, address, selectedIndex, options, text]
// where form is a place in the forms list (-1 for none), checked is 0 or 1 and options is
// [text, value, text, value, ...]; the record ends after the last field its element has.
extern const char kElementWalkFunction[];

// The elements of a walk's reply (the JSON text), in the program's encoding. Fields missing
// from a record keep the defaults of ElementInfo; a reply that is not shaped as above gives no
// elements.
std::vector<ElementInfo> ElementsFromWalk(DocumentId document, const std::string& reply);

}  // namespace quorvel::chromium
