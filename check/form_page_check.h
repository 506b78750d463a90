#pragma once

#include <memory>
#include <string>

#include "browser/form_plan.h"
#include "browser/forms.h"

namespace quorvel::check {

// What the form fill finds on the saved copy of the form's page (--form-page).
struct FormPageRecord {
  std::string file;
  std::string loadError;  // why the copy could not be shown; empty when it was
  FormPreview preview;
};

// The saved copy of the page that holds a scenario's form, shown in a browser of its own that
// refuses every network request, so that the program's own form fill runs on it (the element
// walk, the form lookup, the fields set with the browser's own operations) and shows what a
// send would do without sending anything. The browser starts with the first preview.
class FormPageCheck {
 public:
  explicit FormPageCheck(std::string file);
  ~FormPageCheck();
  FormPageCheck(const FormPageCheck&) = delete;
  FormPageCheck& operator=(const FormPageCheck&) = delete;

  // Loads the copy afresh (a send before has changed its fields) and fills in the plan's form
  // without sending it.
  FormPageRecord Preview(const FormPlan& plan);

 private:
  struct Parts;
  std::string file_;
  std::unique_ptr<Parts> parts_;
};

// The file: address of a file (relative to the current folder), its bytes
// outside the plain ones percent-encoded as UTF-8.
std::string FileAddress(const std::string& file);

}  // namespace quorvel::check
