#pragma once

#include <string>
#include <vector>

namespace quorvel::record {

// One field of a sent form as the recorder saw it when the form left the page.
struct RecordedField {
  std::string tag;       // "INPUT", "TEXTAREA", "SELECT", "BUTTON"
  std::string type;      // the element's type ("text", "password", "textarea", "select-one", ...)
  std::string name;      // the name attribute
  std::string value;     // what was typed; for a SELECT the selected option's index
  bool checked = false;  // a checkbox or radio button that is checked
  // Whether the person changed it (typed, picked, clicked); the page's own values are left to
  // the page when the scenario runs.
  bool changedByPerson = false;
  int maxLength = -1;  // the maxlength attribute, -1 when none
};

// How the person sent the form.
enum class SentBy {
  kClick,   // a click on a button or image input of the form (sender names it)
  kSubmit,  // Enter in a field, or a submit without any button
};

// One form the person sent, in the order sent.
struct RecordedForm {
  std::string pageUrl;  // the address of the page that held the form
  std::string formName;
  std::string formId;
  int position = 0;  // the place among the page's forms, from 1
  std::vector<RecordedField> fields;
  SentBy sentBy = SentBy::kSubmit;
  RecordedField sender;            // the clicked element for kClick
  std::string pageHtml;            // the page as loaded, for the form-page check
  std::string pageText;            // the page's visible text when the form was sent
  std::vector<std::string> notes;  // what could not be recorded on this page
};

}  // namespace quorvel::record
