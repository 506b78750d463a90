#pragma once

#include <string>

#include "browser/send_browser.h"
#include "check/scenario_check.h"

namespace quorvel::check {

// A saved page a piece's request is answered with: the file as read, and its page text.
struct LoadedPage {
  PageRecord record;
  std::string text;
};

// Reads a saved page as the browser would read it from a server that declares no charset.
LoadedPage ReadPage(const std::string& path);

// The send's browser side in a check: nothing is loaded; each request is written into the
// report of the piece being sent, as it would leave (the same request plan the browser
// follows), the form fill is planned, and the saved page of the piece, if any, is the page.
class RecordingSendBrowser : public SendBrowser {
 public:
  // Records into `report` until the next piece; `page` answers its requests (none: nothing is
  // judged).
  void BeginPiece(PieceReport& report, const LoadedPage* page);
  // The form fill runs on the saved page of the form (none: the form is only planned).
  void UseFormPage(FormPageCheck* formPage) { formPage_ = formPage; }

  ErrorOr<void> Load(const RequestPlan& plan) override;
  // Nothing goes out: whatever a saved page answers is judged, as the request's answer.
  void BeginRequest() override {}
  RequestAnswer AnswerToRequest() override { return {}; }
  // There is no browser: it shows no address, which the report notes.
  std::string CurrentAddress() override;
  ErrorOr<std::optional<std::string>> PageText() override;
  // With a form page, what the form fill finds there, without sending; without one, sent when
  // the plan sends the form, its result unknown.
  FormFillOutcome SubmitForm(const FormPlan& plan) override;
  void WaitAfterSentForm() override {}
  // A check loads nothing into a browser: there is no page to show.
  ErrorOr<std::optional<ShownPage>> ReadShownPage() override { return std::optional<ShownPage>(); }

 private:
  PieceReport* piece_ = nullptr;
  const LoadedPage* page_ = nullptr;
  FormPageCheck* formPage_ = nullptr;
};

}  // namespace quorvel::check
