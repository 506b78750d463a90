#include "browser/page_text.h"

#include "browser/navigation.h"
#include "support/error.h"
#include "support/text_utils.h"

namespace quorvel {

std::string NormaliseLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const std::string& line : SplitLines(text)) out += line + "\r\n";
  return out;
}

bool HTMLToString(BrowserEnvironment& env, std::string& pageText) {
  try {
    Browser& browser = env.currentBrowser();
    // The markup is read once the page is complete. Without a document there is nothing to
    // wait for, and a quit request ends the wait as it ends every other.
    while (browser.HasDocument() && browser.GetReadyState() != ReadyState::Complete &&
           !env.pump.QuitRequested()) {
      env.pump.ProcessMessages();
      env.pump.Sleep(1);
    }
    std::string text;
    if (browser.HasDocument()) text = browser.SavedMarkup();
    if (text.empty() && browser.HasHtmlDocument()) text = browser.DocumentElementInnerHtml();
    pageText = NormaliseLineEnds(text);
    return true;
  } catch (const std::exception& error) {
    if (!env.settings.quiet) {
      env.messageBoxes.Show(TaggedText(495, error.what()), MessageIcon::Error);
    }
    return false;
  }
}

bool FindAndClickLink(BrowserEnvironment& env, const std::vector<ElementInfo>& elements,
                      const std::string& pattern) {
  env.matcher.SetMatchPattern(pattern);
  for (const ElementInfo& element : elements) {
    if (env.matcher.Matches(element.address) || env.matcher.Matches(element.innerText)) {
      env.currentBrowser().Click(element.ref);
      env.pump.ProcessMessages();
      WaitForBrowser(env);
      return true;
    }
  }
  return false;
}

bool ClickLink(BrowserEnvironment& env, const std::string& tagName, const std::string& pattern) {
  bool result = false;
  try {
    Browser& browser = env.currentBrowser();
    if (!browser.HasDocument()) throw Error("The browser holds no document.");
    std::vector<ElementInfo> elements = browser.Elements(DocumentId{}, tagName);
    if (!elements.empty()) result = FindAndClickLink(env, elements, pattern);
    if (!result) {
      try {
        for (const FrameInfo& frame : browser.Frames()) {
          std::vector<ElementInfo> inFrame = browser.Elements(frame.id, tagName);
          if (!inFrame.empty() && FindAndClickLink(env, inFrame, pattern)) {
            result = true;
            break;
          }
        }
      } catch (const std::exception& error) {
        env.messageBoxes.Show(error.what(), MessageIcon::Error);
      }
    }
  } catch (...) {
    WaitForBrowser(env);
    throw;
  }
  WaitForBrowser(env);
  return result;
}

}  // namespace quorvel
