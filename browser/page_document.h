#pragma once

#include <string>
#include <vector>

#include "browser/element_info.h"

namespace quorvel {

// Reading the documents of the page a browser window shows. A walk over a document reads
// everything it needs in one call (Elements) and then acts on single elements by their
// reference (PageActions), so that a page of thousands of elements costs one round trip to the
// browser, not thousands. Operations that fail raise quorvel::Error.
class PageDocument {
 public:
  virtual ~PageDocument() = default;

  // HasDocument is false before the first page; HasHtmlDocument also requires the document to
  // be HTML (not a picture or plain text shown on its own).
  virtual bool HasDocument() = 0;
  virtual bool HasHtmlDocument() = 0;
  // The top document's markup as the server sent it, decoded with the page's charset; empty
  // when the browser holds no document or the body is not available.
  virtual std::string SavedMarkup() = 0;
  // The serialised innerHTML of the top document's documentElement.
  virtual std::string DocumentElementInnerHtml() = 0;
  // The frames (FRAME and IFRAME) of the top document, in document order.
  virtual std::vector<FrameInfo> Frames() = 0;
  // The outer HTML of the body element of one document; empty when it has none.
  virtual std::string BodyOuterHtml(DocumentId document) = 0;
  // Every element of one document in document order, or only those with the tag name
  // (compared without regard to case) when tagName is not empty. The references keep the
  // element's place among all elements also when the walk is limited to one tag.
  virtual std::vector<ElementInfo> Elements(DocumentId document, const std::string& tagName = {},
                                            ElementDetail detail = ElementDetail::Everything) = 0;

  // The page as the browser shows it now, for a person to look at after the run. The markup is
  // the top document serialised as it stands (its doctype and the outer HTML of its root, with
  // every change the page's scripts made), in UTF-8 so that a kept copy loses no
  // character. The screenshot is a PNG picture of the page, below its window too
  // where the browser can. Both raise Error when the browser shows no page or cannot give it.
  virtual std::string ShownMarkupUtf8() = 0;
  virtual std::string ScreenshotPng() = 0;
};

}  // namespace quorvel
