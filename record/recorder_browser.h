#pragma once

#include <memory>
#include <string>
#include <vector>

#include "record/recorded_form.h"
#include "support/base/error_or.h"

namespace quorvel::record {

// The browser window a person records in: a visible Chromium with the program's user agent,
// driven over its debugging pipe, with the recorder's script in every page, frame and pop-up.
class RecorderBrowser {
 public:
  virtual ~RecorderBrowser() = default;

  // Opens the window at the address and waits for the page; the reason says why the address
  // did not load (no such host, refused, an error status).
  virtual ErrorOr<void> Open(const std::string& url) = 0;
  // Handles what the browser reported for up to that long.
  virtual void Pump(int milliseconds) = 0;
  // Whether the person closed the window (or the browser ended).
  virtual bool WindowClosed() const = 0;
  // The forms sent so far, in order.
  virtual const std::vector<RecordedForm>& Forms() const = 0;
  // The visible text of the page the window shows now.
  virtual std::string ShownText() = 0;

  // What a person does, as real input events to the window's page (for the tests, which have
  // no person): click the element a CSS selector finds, type text into the focused field,
  // press a key. Each waits up to the time limit for the element; the reason says what failed.
  virtual ErrorOr<void> Click(const std::string& selector) = 0;
  virtual ErrorOr<void> Type(const std::string& text) = 0;
  enum class Key { kEnter, kTab, kArrowDown };
  virtual ErrorOr<void> Press(Key key) = 0;
  // Waits until the shown page has an element the selector finds.
  virtual ErrorOr<void> WaitFor(const std::string& selector) = 0;
};

// Starts the browser; the reason says why it could not start.
ErrorOr<std::unique_ptr<RecorderBrowser>> StartRecorderBrowser();

}  // namespace quorvel::record
