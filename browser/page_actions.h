#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browser/element_info.h"

namespace quorvel {

// Acting on single elements of the page a browser window shows, by the references a walk
// (PageDocument::Elements) gave. Each takes effect in the page at once. Operations that fail
// raise quorvel::Error.
class PageActions {
 public:
  virtual ~PageActions() = default;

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
  // Gives the page the input focus.
  virtual void ActivateForInput() = 0;
};

}  // namespace quorvel
