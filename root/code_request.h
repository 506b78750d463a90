#pragma once

#include <optional>
#include <string>

#include "browser/browser.h"
#include "browser/browser_environment.h"
#include "browser/match_pattern.h"
#include "root/code_prompt.h"

namespace quorvel {

// The outer HTML of the body element of one document of the browser's page; empty when the
// document has no body.
std::string GetBodyHTML(Browser& browser, DocumentId document);

// The body HTML of the top document followed by the body HTML of every frame, in frame order.
// The collection ends at the first frame whose document cannot be reached.
std::string GetFramesHTML(Browser& browser);

// Fetches an address through the browser's own session (its cookies, proxy and user agent)
// into the file at path. True when the download succeeded and the file was written; a failure
// of any kind is false, never an error.
bool DownloadFile(Browser& browser, const std::string& address, const std::string& path);

// The address of the code picture in a page: home followed by the highest capture group of the
// mask's first match that took part (groups above 14 are not looked at), or by the whole match
// when no group did. The matched text is used as it stands: entities stay, nothing is resolved.
// nullopt when the mask matches nothing; an invalid mask raises quorvel::Error.
std::optional<std::string> PictureAddress(MatchPattern& matcher, const std::string& home,
                                          const std::string& mask, const std::string& pageText);

// Decodes a picture file by its content (GIF, JPEG, PNG and whatever else the installed image
// plugins read), falling back to JPEG as the temporary file's ".jpg" name suggests. A file that
// cannot be decoded gives a null image and an empty format.
CodePicture DecodePicture(const std::string& path);

// Removes the temporary pictures of the calls that are still waiting for the person. The exit
// paths that skip unwinding (the run time limit, a terminating signal) call it; it uses only
// async-signal-safe calls. An exit() runs it by itself.
void RemovePendingCodePictures();

struct CodeRequestOptions {
  // Where each call makes its private folder for the picture; empty means $TMPDIR or /tmp.
  std::string temporaryRoot;
  // The pause between two looks at the ready state, after the pending messages are processed.
  int readyPollMilliseconds = 1;
};

// root.Code: finds a picture address in the current page with the scenario's mask, downloads
// the picture through the browser session, shows it and returns the code a person typed.
class CodeRequest {
 public:
  CodeRequest(BrowserEnvironment& environment, CodePrompt& prompt, CodeRequestOptions options = {});

  // The code typed by the person, or an empty string when the mask matches nothing in the
  // page, the download fails, or the prompt is closed without confirming. An invalid mask or a
  // failure to read the page raises quorvel::Error with its message, after the temporary
  // picture is removed.
  std::string RequestCode(const std::string& home, const std::string& mask);

 private:
  std::string Request(const std::string& home, const std::string& mask);
  // Processes messages until the current browser's page is complete; false when no page is
  // loaded and none is loading, or the application was asked to quit meanwhile.
  bool WaitUntilComplete();

  BrowserEnvironment& environment_;
  CodePrompt& prompt_;
  CodeRequestOptions options_;
};

}  // namespace quorvel
