#pragma once

#include <optional>
#include <string>

#include "browser/form_plan.h"
#include "browser/forms.h"
#include "browser/request_plan.h"
#include "support/base/error_or.h"

namespace quorvel {

// The page a send ended on as the browser shows it, for the scenario's author to look at after
// the run: the serialised document in UTF-8 and a PNG picture. Each is read on its own, so
// that one that cannot be had leaves the other, with its reason.
struct ShownPage {
  ErrorOr<std::string> markup;
  ErrorOr<std::string> screenshot;
};

// What the send's own request came to, as the browser saw the main document of its page.
struct RequestAnswer {
  enum class Kind {
    kUnknown,    // the browser cannot tell (it records requests, or a pop-up came too early)
    kAnswered,   // the server answered and its answer is the page shown
    kNoAnswer,   // the request got no answer: loadError names why, or none came in time
    kNoRequest,  // nothing was requested for the page: the page shown is an earlier load's
    kNotShown,   // the answer did not become the page (a 204, a download): an earlier one shows
  };
  Kind kind = Kind::kUnknown;
  std::optional<int> httpStatus;  // the server's status, whenever one came
  std::string statusText;
  std::string loadError;  // the browser's name of the error ("net::ERR_CONNECTION_REFUSED")
};

// The browser side of one send: what a scenario's answers make the browser do, and what the
// send reads back. The program's implementation drives the run's current browser (a page's
// pop-up included); quorvel-check records the requests instead; tests use a fake.
//
// Every operation honours the run's quit request (the run time limit): a wait in progress ends
// at once and the operation returns as after an unfinished load.
class SendBrowser {
 public:
  virtual ~SendBrowser() = default;

  // Loads the planned request and waits until its page has settled. A plan whose body cannot be
  // sent is refused with the reason. An aborted or unfinished load is
  // no failure; a failure of the browser itself (it ended, it stopped answering) is the reason,
  // untagged.
  virtual ErrorOr<void> Load(const RequestPlan& plan) = 0;

  // Marks the start of the send's own request (a load, a form's submission): what the browser
  // requests for its page from now on answers it.
  virtual void BeginRequest() = 0;
  // What the page's main document got since BeginRequest (see RequestAnswer).
  virtual RequestAnswer AnswerToRequest() = 0;

  // The address the current browser shows; empty before the first page.
  virtual std::string CurrentAddress() = 0;

  // The markup of the current page once it is complete, every line ended by CR LF; the reason,
  // untagged, when it cannot be read. None when there is no page to judge at all, which only a
  // browser without pages (quorvel-check given no saved page) answers.
  virtual ErrorOr<std::optional<std::string>> PageText() = 0;

  // Fills in the form the plan describes and sends it. A form that is not sent has the reason
  // in the outcome's error text; a failure of the browser on the way is the outcome's failure,
  // with the errors and notes recorded before it.
  virtual FormFillOutcome SubmitForm(const FormPlan& plan) = 0;

  // After a sent form: gives the answer page time to finish through its scripts and redirects,
  // and says so to the run's progress.
  virtual void WaitAfterSentForm() = 0;

  // The page as the browser shows it now (see ShownPage); the reason, untagged, when it cannot
  // be read at all. None when there is no page: before the first page, or a browser without
  // pages (quorvel-check).
  virtual ErrorOr<std::optional<ShownPage>> ReadShownPage() = 0;
};

}  // namespace quorvel
