#pragma once

#include <string>
#include <vector>

#include "record/recorded_form.h"

namespace quorvel::record {

// The values the person was asked to send with; a recorded value equal to one of them becomes
// that parameter of the scenario. Empty ones match nothing.
struct SendValues {
  std::string phone;  // as given, "+" included when it was
  std::string message;
  std::string login;
  std::string password;
};

// What the scenarios are made from besides the recorded forms.
struct ScenarioSettings {
  std::string baseName;     // the send scenario's file name without ".jss" ("mysite")
  std::string successText;  // the text the answer page shows when the message went
  std::string day;          // the day of the recording, "2026-12-13"
};

// One file to write.
struct ScenarioFile {
  std::string fileName;      // "mysite.jss", "mysite_1.jss"
  std::string pageFileName;  // the kept copy of the form's page, "mysite.form.html"
  std::string text;          // the scenario, UTF-8
  const RecordedForm* form = nullptr;
};

struct ScenarioSet {
  // The scenarios in the order they run: the forms before the send (a login) first, the send
  // last. Empty when no form carried the phone or the message (reason says so).
  std::vector<ScenarioFile> files;
  std::string reason;
  std::vector<std::string> notes;  // what has to be written by hand, for the terminal
};

// Which recorded form is the send: the first that carried the phone or the message; -1 when
// none did.
int SendFormIndex(const std::vector<RecordedForm>& forms, const SendValues& values);

// The scenarios for a recording. Pure: the same steps always give the same text.
ScenarioSet WriteScenarios(const std::vector<RecordedForm>& forms, const SendValues& values,
                           const ScenarioSettings& settings);

// A form item name pattern that matches exactly this name: anchored, every character that
// means something to a pattern escaped, and a comma (which would end the item's field) written
// as \x2C.
std::string ExactNamePattern(const std::string& name);

// How the FORM line names the form: its name, else its id, else "#N" (a name or id with a
// comma cannot be written there and is passed over).
std::string FormReference(const RecordedForm& form);

}  // namespace quorvel::record
