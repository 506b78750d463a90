#pragma once

#include <string>
#include <vector>

namespace quorvel {

// The values that cross the browser's contracts when a document is read and acted on. Every
// text is UTF-8.

// Names one document of the page: the top document, or a frame of the top document (frames
// inside frames are never needed).
struct DocumentId {
  int frame = -1;  // -1 is the top document; otherwise an index into Frames()
  bool IsTop() const { return frame < 0; }
  bool operator==(const DocumentId&) const = default;
};

// One element by its place in document order (the document's "all" collection). A reference
// is valid until the document changes.
struct ElementRef {
  DocumentId document;
  int index = -1;
  bool operator==(const ElementRef&) const = default;
};

struct OptionInfo {
  std::string text;
  std::string value;
};

// One element as a walk sees it.
struct ElementInfo {
  ElementRef ref;
  std::string tagName;    // upper case, as the document gives it ("INPUT", "A")
  std::string type;       // the type property of INPUT, TEXTAREA ("textarea"), SELECT, BUTTON
  std::string name;       // the name attribute
  std::string id;         // the id attribute
  std::string value;      // the value property of INPUT, TEXTAREA, SELECT, BUTTON
  bool checked = false;   // INPUT check boxes and radio buttons
  std::string address;    // href of a link, src of an image; empty for other elements
  std::string innerText;  // the rendered text of the element
  // The nearest FORM ancestor: its index among the document's forms (document order), which
  // tells the forms of one walk apart; -1 when there is none.
  int formIndex = -1;
  std::string formName;             // name attribute of that form
  std::string formId;               // id attribute of that form
  int selectedIndex = -1;           // SELECT only
  std::vector<OptionInfo> options;  // SELECT only
};

// What a walk reads of each element. Filling in a form needs only the form fields; the address
// of a link or a picture costs the browser an address resolution per element, and the rendered
// text makes it lay the page out and gather the text of every element's whole subtree, which
// costs more than all other fields together.
enum class ElementDetail {
  FormFields,  // every field but address and innerText, which stay empty
  Everything,
};

struct FrameInfo {
  DocumentId id;
  bool readable = true;  // false when the frame's document could not be reached
};

// One field that submitting a form sends: its name and value. A file input's field is named
// by the file's name, since the file itself is not read.
struct SubmittedField {
  std::string name;
  std::string value;
  bool file = false;
};

}  // namespace quorvel
