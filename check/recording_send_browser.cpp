/*
 * Stands in for the browser while a check sends. BeginPiece has to come first for each piece, as
 * Load, CurrentAddress, PageText and SubmitForm all write into the piece report it sets. The form
 * fill goes to the form page check when one is set, else it is only planned.
 */
#include "check/recording_send_browser.h"

#include "browser/page_text.h"
#include "browser/request_plan.h"
#include "run/file_reader.h"
#include "run/message.h"
#include "support/text_codec.h"

namespace quorvel::check {

LoadedPage ReadPage(const std::string& path) {
  LoadedPage page;
  page.record.file = path;
  // The saved pages are read as quorvel reads a message file, with the same size limit: a page
  // larger than that is no answer page a gateway would send.
  FileContents file = ReadWholeFile(path, kMaxMessageFileBytes);
  // A missing page and an unreadable one are told apart; either leaves the page text empty.
  if (file.status == FileStatus::Missing) {
    page.record.readError = "no such file";
    return page;
  }
  if (file.status == FileStatus::Unreadable) {
    page.record.readError = file.reason;
    return page;
  }
  // The charset is found from the bytes, as no server declares one.
  page.record.bytes = file.bytes.size();
  page.text = PageTextFromBytes(file.bytes, "", &page.record.charset);
  return page;
}

void RecordingSendBrowser::BeginPiece(PieceReport& report, const LoadedPage* page) {
  piece_ = &report;
  page_ = page;
}

ErrorOr<void> RecordingSendBrowser::Load(const RequestPlan& plan) {
  // The flag is read before emplace, which replaces the record: a CurrentAddress call before this
  // Load keeps its mark.
  const bool fromBrowser = piece_->request && piece_->request->addressFromBrowser;
  const PageRequest& request = plan.request;
  RequestRecord& record = piece_->request.emplace();
  record.addressFromBrowser = fromBrowser;
  record.address = request.address;
  record.loadedAddress = plan.address;
  record.body = request.postData;
  record.bodyBytes = plan.body.value_or("");
  record.bodyCharset = plan.bodyCharset;
  record.method = plan.method;
  record.referer = request.referer;
  record.headers = request.headers;
  record.headerLines = plan.headers.headers;
  record.headerNotes = plan.headers.notes;
  return {};
}

std::string RecordingSendBrowser::CurrentAddress() {
  piece_->request.emplace().addressFromBrowser = true;
  return {};
}

ErrorOr<std::optional<std::string>> RecordingSendBrowser::PageText() {
  // With no page, or one that could not be read, the piece stays unjudged, so its verdict is not
  // judged.
  if (page_ == nullptr || !page_->record.readError.empty()) return std::optional<std::string>();
  piece_->judged = true;
  return std::optional<std::string>(page_->text);
}

FormFillOutcome RecordingSendBrowser::SubmitForm(const FormPlan& plan) {
  FormFillOutcome outcome;
  // Without a form page the form counts as sent when the plan sends it, and its result is unknown.
  if (formPage_ == nullptr) {
    piece_->formSent = plan.Sends();
    piece_->resultUnknown = piece_->formSent;
    outcome.sent = piece_->formSent;
    return outcome;
  }
  const FormPageRecord& record = piece_->formPage.emplace(formPage_->Preview(plan));
  const FormPreview& preview = record.preview;
  // The form counts as sent only when the page was shown and the preview would send it.
  piece_->formSent = record.loadError.empty() && preview.WouldSend();
  outcome.sent = piece_->formSent;
  // The send's own error text: the reason nothing sent the form, else the last error recorded
  // while filling in.
  if (!record.loadError.empty()) {
    outcome.errorText = "The form's page cannot be shown: " + record.loadError;
  } else if (!preview.stopped.empty()) {
    outcome.errorText = preview.stopped;
  } else {
    outcome.errorText = preview.notSentReason.empty() ? preview.errorText : preview.notSentReason;
  }
  outcome.notes = preview.notes;
  return outcome;
}

}  // namespace quorvel::check
