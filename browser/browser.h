#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What the program needs of a web browser component. One object is one browser window (a
// main window's first browser, or the window a pop-up opened). Every text crossing this interface
// is UTF-8. Operations that fail raise
// quorvel::Error with a message that says what went wrong.
//
// A walk over a document reads everything it needs in one call (Elements) and then acts on
// single elements by their reference, so that a page of thousands of elements costs one
// round trip to the browser, not thousands.

enum class ReadyState { Uninitialized = 0, Loading = 1, Loaded = 2, Interactive = 3, Complete = 4 };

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

// A proxy for every request of every browser in the run.
struct ProxySettings {
  std::string address;  // host:port, empty for none
  std::string user;     // answers the proxy's authentication challenge
  std::string password;
};

// One field that submitting a form sends: its name and value. A file input's field is named
// by the file's name, since the file itself is not read.
struct SubmittedField {
  std::string name;
  std::string value;
  bool file = false;
};

// One keyboard event as a page receives it (Windows virtual key codes).
struct KeyEvent {
  enum class Action { Press, Release };
  Action action = Action::Press;
  int virtualKey = 0;
  std::string text;  // the character the key types, empty for keys that type none
};

class Browser {
 public:
  virtual ~Browser() = default;

  // Starts loading an address. postData, when present, is the exact request body and makes
  // the request a POST. headerBlock holds extra request header lines ("Name: value"), each
  // ended by CR (or CR LF), possibly followed by one NUL; it may carry a "Referer:" line.
  // The cache is neither read nor written. Returns once the load has started: Busy() and
  // ReadyState() report it from then on.
  virtual void Navigate(const std::string& address, const std::optional<std::string>& postData,
                        const std::string& headerBlock) = 0;
  virtual bool Busy() = 0;
  virtual ReadyState GetReadyState() = 0;
  virtual std::string LocationAddress() = 0;
  virtual void SetUserAgent(const std::string& userAgent) = 0;
  virtual void SetProxy(const ProxySettings& proxy) = 0;
  virtual void SetVisible(bool visible) = 0;
  // The browser's own version text, for the diagnostics.
  virtual std::string Version() = 0;
  // Makes sure the browser runs and holds its window, so that the first page request finds
  // everything in place. Raises Error with the reason when the browser cannot be started.
  virtual void Open() = 0;

  // Documents. HasDocument is false before the first page; HasHtmlDocument also requires the
  // document to be HTML (not a picture or plain text shown on its own).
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

  // Acting on single elements. Each takes effect in the page at once.
  virtual void SetValue(ElementRef element, const std::string& value) = 0;
  virtual void SetChecked(ElementRef element, bool checked) = 0;
  // Sets selectedIndex and returns what the element reports afterwards (-1 when none).
  virtual int SetSelectedIndex(ElementRef select, int index) = 0;
  // Sets the value property of a SELECT and returns its selectedIndex afterwards.
  virtual int SetSelectValue(ElementRef select, const std::string& value) = 0;
  virtual void SelectOption(ElementRef select, int optionIndex) = 0;
  // Clicks the element as a person would (a link follows, a submit button submits).
  virtual void Click(ElementRef element) = 0;
  // Calls submit() of a FORM element.
  virtual void SubmitForm(ElementRef form) = 0;
  // The fields that submitting the form would send now, in order, as the browser itself builds
  // them (the form's entry list): with the submitter's own name and value when a submit button
  // is given, without when the form submits itself. Sends nothing and changes nothing.
  virtual std::vector<SubmittedField> SubmittedFields(ElementRef form,
                                                      std::optional<ElementRef> submitter) = 0;
  // Gives a file input the file at that path, as the file chooser would.
  virtual void SetInputFile(ElementRef fileInput, const std::string& path) = 0;
  // Focuses the element (the select() of a file input).
  virtual void Focus(ElementRef element) = 0;
  // Gives the page the keyboard focus.
  virtual void ActivateForInput() = 0;
  virtual void SendKey(const KeyEvent& key) = 0;

  // The page's own clock. Until the first allowance it runs with the wall clock; from then on
  // it moves only as far as it is allowed. An allowance lets it run on for that many
  // milliseconds of page time as fast as the page goes: its timers, intervals, refreshes and
  // script navigations that fall due run in order, while a network request of the page is
  // awaited in real time with the clock standing still. A new allowance replaces one not yet used
  // up. While the clock is held a load of the page goes on: the browser lets the page have as
  // much time as has really passed while the load is followed (Busy, GetReadyState), never more.
  virtual void AllowPageTime(int pageMilliseconds) = 0;
  // Whether the last allowance has run out (true when none was given).
  virtual bool PageTimeUsedUp() = 0;
  // Stops the page's clock where it stands; an allowance not used up is dropped.
  virtual void HoldPageClock() = 0;

  // Downloads an address through this browser's own session (its cookies, proxy and user
  // agent) and returns the body. Raises Error when the download fails.
  virtual std::string Download(const std::string& address) = 0;

  // The page as the browser shows it now, for a person to look at after the run. The markup is
  // the top document serialised as it stands (its doctype and the outer HTML of its root, with
  // every change the page's scripts made), in UTF-8 so that a kept copy loses no
  // character. The screenshot is a PNG picture of the page, below its window too
  // where the browser can. Both raise Error when the browser shows no page or cannot give it.
  virtual std::string ShownMarkupUtf8() = 0;
  virtual std::string ScreenshotPng() = 0;

  // Called, inside message processing, when the page opens a new window (a link with a target,
  // window.open). The handler takes ownership of the browser that shows the new window.
  using NewWindowHandler = std::function<void(std::unique_ptr<Browser>)>;
  virtual void SetNewWindowHandler(NewWindowHandler handler) = 0;

  // Called with a note for the run's diagnostics when a request cannot go out exactly as it was
  // asked for: the browser refuses a referer or a header value, or changes it on the way. A
  // browser without such limits never calls it.
  using NoteHandler = std::function<void(const std::string&)>;
  virtual void SetNoteHandler(NoteHandler /*handler*/) {}
};

}  // namespace quorvel
