#pragma once

namespace quorvel {

// The places a failure report can name. A report starts with "QUORVEL(<tag>) ", so that a
// person who sends it in tells which boundary caught the failure; the numbers are part of what
// people see and search for, and never change. quorvel-check names the same places with these
// constants when it says what quorvel would show.
enum class LocationTag : int {
  UnexpectedFailure = 73,      // a failure nothing else caught ended the run
  EndedBySignal = 143,         // SIGINT, SIGTERM or SIGHUP ended the run
  BrowserStart = 159,          // the browser could not be started (or the run root made)
  HelpText = 223,              // -H: the scenario gave no help text
  ScenarioFailure = 307,       // a scenario function failed during a send
  BrowserSetUp = 347,          // the first browser could not be set up
  NavigationFailure = 393,     // the browser failed while loading a request
  RequestBodyFailure = 397,    // the POST body cannot be sent in its charset
  NoAnswer = 401,              // the send's request got no answer from the server
  StalePage = 403,             // the page shown is not the answer to the send's request
  PageTextFailure = 495,       // the page text could not be read
  HangUpFailure = 547,         // -HU: dropping the dial-up connections failed
  LogShortWrite = 580,         // the run log took only part of an entry
  LogWriteFailed = 583,        // the run log could not be written
  LogOpenFailed = 585,         // the run log could not be opened
  FormItemsSendNothing = 631,  // FORM or SUBMIT line sends nothing whatever the page
  NoSuchForm = 633,            // the page has no form that the FORM line names
  SeveralForms = 635,          // several forms have the name
  NoSendingElement = 637,      // nothing matches the sending element
  FieldFillFailure = 639,      // a form item could not be filled in
  FileFieldFailure = 698,      // a file input could not be given its file
  FieldValueRefused = 704,     // an input refused the value
  FormSendFailure = 798,       // the sending element could not be clicked or the form submitted
};

}  // namespace quorvel
