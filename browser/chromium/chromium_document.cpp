// Document reading: the page's markup, its frames and its elements.
#include <algorithm>

#include "browser/chromium/chromium_host.h"
#include "browser/chromium/chromium_values.h"
#include "browser/chromium/element_walk.h"
#include "browser/devtools/document_answers.h"
#include "support/base/text_utils.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel::chromium {

namespace {

// Page-side functions. Each is called with the document it works on first.

const char kResolveFrameFunction[] = R"JS(function(doc, index) {
  const f = doc.querySelectorAll('frame,iframe')[index];
  if (!f) return 'none';
  let d = null;
  // A frame of another site refuses its document: it is reached through its own target.
  try { d = f.contentDocument; } catch (err) { d = null; }
  return d ? 'same' : 'remote';
})JS";

// The document as it stands, with its doctype, which outerHTML leaves out.
const char kShownMarkupFunction[] = R"JS(function(doc) {
  const t = doc.doctype;
  const head = t ? '<!DOCTYPE ' + t.name + (t.publicId ? ' PUBLIC "' + t.publicId + '"' : '') +
      (t.systemId ? (t.publicId ? '' : ' SYSTEM') + ' "' + t.systemId + '"' : '') + '>\n' : '';
  return doc.documentElement ? head + doc.documentElement.outerHTML : head;
})JS";

}  // namespace

void ChromiumBrowser::OnDocumentResponse(const json& params) {
  if (!devtools::IsMainDocument(params, targetId_)) return;
  documentRequestId_ = params.value("requestId", "");
  // The answer counts for the newest request only; a late answer of an earlier one would make
  // a page that is not this request's answer look like it.
  if (mainDocumentRequests_.contains(documentRequestId_) &&
      documentRequestId_ == newestDocumentRequestId_) {
    const json response = params.value("response", json());
    if (response.is_object() && response.value("status", json()).is_number()) {
      documentAnswer_.httpStatus = response["status"].get<int>();
      documentAnswer_.statusText = response.value("statusText", "");
    }
  }
  // What the server answered is what tells a refusal from a page that says something else.
  if (noteHandler_) noteHandler_(devtools::AnswerNote(params.value("response", json())));
}

void ChromiumBrowser::OnRequestWillBeSent(const json& params) {
  if (!devtools::IsMainDocument(params, targetId_)) return;
  const std::string requestId = params.value("requestId", "");
  mainDocumentRequests_.insert(requestId);
  // A redirect's next hop keeps its request's id and is the same request.
  if (requestId != newestDocumentRequestId_) {
    newestDocumentRequestId_ = requestId;
    newestDocumentLoaderId_ = params.value("loaderId", "");
    documentAnswer_ = DocumentAnswer{documentAnswer_.request + 1, std::nullopt, {}, {}, false};
  }
  if (noteHandler_ && params.contains("redirectResponse")) {
    noteHandler_(devtools::AnswerNote(params["redirectResponse"]));
  }
}

bool ChromiumBrowser::HasDocument() {
  if (!host_->Started()) return false;
  host_->Poll();
  CheckAlive();
  return hasDocument_;
}

bool ChromiumBrowser::HasHtmlDocument() {
  if (!HasDocument()) return false;
  if (!hasDocument_) return false;
  return mimeType_.empty() || mimeType_ == "text/html" || mimeType_ == "application/xhtml+xml";
}

ChromiumBrowser::DocumentTarget ChromiumBrowser::ResolveDocument(DocumentId document) {
  EnsurePage();
  if (document.IsTop()) return {sessionId_, "document"};
  auto& c = host_->Connection();
  std::string index = std::to_string(document.frame);
  json kind = c.Call(
      "Runtime.evaluate",
      {{"expression", "(" + std::string(kResolveFrameFunction) + ")(document, " + index + ")"},
       {"returnByValue", true}},
      sessionId_);
  std::string what = kind.value("result", json::object()).value("value", "");
  if (what == "same") {
    return {sessionId_, "document.querySelectorAll('frame,iframe')[" + index + "].contentDocument"};
  }
  if (what != "remote") throw Error("The page has no frame " + index + ".");
  json element = c.Call(
      "Runtime.evaluate",
      {{"expression", "document.querySelectorAll('frame,iframe')[" + index + "]"}}, sessionId_);
  std::string objectId = element.value("result", json::object()).value("objectId", "");
  json node = c.Call("DOM.describeNode", {{"objectId", objectId}}, sessionId_);
  c.Send("Runtime.releaseObject", {{"objectId", objectId}}, sessionId_);
  std::string frameId = node.value("node", json::object()).value("frameId", "");
  if (frameId.empty()) throw Error("The document of frame " + index + " cannot be read.");
  // A frame of another site runs in a process of its own and has its own session.
  std::string session = host_->FrameSession(this, frameId);
  if (!session.empty()) return {session, "document", 0};
  // A frame of another origin in the same process is reached through a script context of its
  // own, which sees the frame's document.
  json world;
  try {
    world = c.Call("Page.createIsolatedWorld",
                   {{"frameId", frameId}, {"worldName", "quorvel"}, {"grantUniveralAccess", true}},
                   sessionId_);
  } catch (const Error&) {
    throw Error("The document of frame " + index + " cannot be read.");
  }
  return {sessionId_, "document", world.value("executionContextId", 0LL)};
}

json ChromiumBrowser::CallInDocument(DocumentId document, const std::string& function,
                                     const std::vector<std::string>& arguments, bool awaitPromise) {
  DocumentTarget target = ResolveDocument(document);
  std::string expression = "(" + function + ")(" + target.documentExpression;
  for (const auto& argument : arguments) expression += ", " + argument;
  expression += ")";
  json params = {
      {"expression", expression}, {"returnByValue", true}, {"awaitPromise", awaitPromise}};
  if (target.contextId != 0) params["contextId"] = target.contextId;
  json reply = host_->Connection().Call("Runtime.evaluate", params, target.sessionId);
  if (auto details = reply.find("exceptionDetails"); details != reply.end()) {
    std::string message = details->value("text", "script error");
    if (auto exception = details->find("exception"); exception != details->end()) {
      message = exception->value("description", message);
      message = message.substr(0, message.find('\n'));
    }
    throw Error(message);
  }
  // Moved out, not copied: a walk's reply is large.
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return json();
  auto value = result->find("value");
  if (value == result->end()) return json();
  return std::move(*value);
}

std::string ChromiumBrowser::SavedMarkup() {
  host_->Poll();
  // The browser's own error page is half a megabyte of its markup and pictures; the scenario
  // gets what it needs to judge the page: the address that failed and the browser's error.
  if (hasDocument_ && errorPage_) {
    std::string address;
    for (char c : failedAddress_) {
      if (c == '&') {
        address += "&amp;";
      } else if (c == '<') {
        address += "&lt;";
      } else {
        address += c;
      }
    }
    return "<html><head><title>" + loadError_ + "</title></head><body><p>" + address + "</p><p>" +
           loadError_ + "</p></body></html>";
  }
  if (!hasDocument_ || documentRequestId_.empty() || sessionId_.empty()) return {};
  json body;
  try {
    body = host_->Connection().Call("Network.getResponseBody", {{"requestId", documentRequestId_}},
                                    sessionId_);
  } catch (const Error&) {
    // The body is gone (a page that was not loaded from the network, or evicted): the caller
    // falls back to the serialised document.
    return {};
  }
  std::string text = body.value("body", "");
  if (!body.value("base64Encoded", false)) return text;
  std::string bytes = devtools::Base64Decode(text);
  json charset = CallInDocument(DocumentId{}, "function(doc) { return doc.characterSet; }", {});
  std::string name = charset.is_string() ? charset.get<std::string>() : "";
  return CharsetToUtf8(bytes, name).value_or(UserTextToUtf8(bytes));
}

std::string ChromiumBrowser::ShownMarkupUtf8() {
  if (!HasDocument()) throw Error("The browser shows no page.");
  json markup = CallInDocument(DocumentId{}, kShownMarkupFunction, {});
  if (!markup.is_string()) throw Error("The page's markup cannot be read.");
  return markup.get<std::string>();
}

std::string ChromiumBrowser::ScreenshotPng() {
  if (!HasDocument()) throw Error("The browser shows no page.");
  // The whole page rather than its window, so that a message further down is in the picture
  // too; a very long page is cut, which keeps the picture a size an image viewer opens.
  constexpr double kTallestPicture = 8000;
  auto& c = host_->Connection();
  json metrics = c.Call("Page.getLayoutMetrics", json::object(), sessionId_);
  json size = metrics.value("cssContentSize", json::object());
  double width = size.value("width", 0.0);
  double height = std::min(size.value("height", 0.0), kTallestPicture);
  json params = {{"format", "png"}};
  if (width >= 1 && height >= 1) {
    params["captureBeyondViewport"] = true;
    params["clip"] = {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1}};
  }
  json shot = c.Call("Page.captureScreenshot", params, sessionId_);
  std::string data = shot.value("data", "");
  if (data.empty()) throw Error("The browser gave no picture of the page.");
  return devtools::Base64Decode(data);
}

std::string ChromiumBrowser::DocumentElementInnerHtml() {
  json html = CallInDocument(
      DocumentId{},
      "function(doc) { return doc.documentElement ? doc.documentElement.innerHTML : ''; }", {});
  return html.is_string() ? html.get<std::string>() : std::string();
}

std::vector<FrameInfo> ChromiumBrowser::Frames() {
  EnsurePage();
  json count = CallInDocument(
      DocumentId{}, "function(doc) { return doc.querySelectorAll('frame,iframe').length; }", {});
  std::vector<FrameInfo> frames;
  int n = count.is_number_integer() ? count.get<int>() : 0;
  for (int i = 0; i < n; ++i) {
    FrameInfo frame{DocumentId{i}, true};
    try {
      ResolveDocument(frame.id);
    } catch (const Error&) {
      frame.readable = false;
    }
    frames.push_back(frame);
  }
  return frames;
}

std::string ChromiumBrowser::BodyOuterHtml(DocumentId document) {
  json html =
      CallInDocument(document, "function(doc) { return doc.body ? doc.body.outerHTML : ''; }", {});
  return html.is_string() ? html.get<std::string>() : std::string();
}

std::vector<ElementInfo> ChromiumBrowser::Elements(DocumentId document, const std::string& tagName,
                                                   ElementDetail detail) {
  json walk =
      CallInDocument(document, kElementWalkFunction,
                     {JsLiteral(tagName), detail == ElementDetail::Everything ? "true" : "false"});
  return ElementsFromWalk(document, walk.is_string() ? walk.get_ref<const std::string&>() : "");
}

}  // namespace quorvel::chromium
