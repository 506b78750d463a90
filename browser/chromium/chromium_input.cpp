// Input: values of fields, clicks, form submission, files and keys.
#include "browser/chromium/chromium_host.h"
#include "browser/chromium/chromium_values.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel::chromium {

namespace {

// Runs an action on one element and reports whether it started a navigation of the element's
// window or of the top window. With a moment, it waits that long on the page's clock so that a
// scheduled form submission has begun. Without one it returns at once and leaves the watch in
// the window for kFinishActionFunction, which the program calls once it has let the page have
// its moment: a held page clock would never end a wait inside the page.
const char kNavigatingActionFunction[] = R"JS(async function(doc, index, action, moment) {
  const e = doc.all[index];
  if (!e) throw new Error('The element is no longer in the page.');
  let navigated = false;
  const mark = () => { navigated = true; };
  const watched = [];
  const watch = (w) => {
    try {
      if (w && w.navigation && !watched.includes(w.navigation)) {
        w.navigation.addEventListener('navigate', mark);
        watched.push(w.navigation);
      }
    } catch (err) {
      // A window of another site cannot be watched; its navigations go unseen here.
    }
  };
  const finish = () => {
    for (const n of watched) n.removeEventListener('navigate', mark);
    return navigated;
  };
  watch(doc.defaultView);
  // A top or parent window of another site cannot even be named; it is left unwatched.
  try { watch(doc.defaultView.top); } catch (err) { /* another site's window */ }
  try { watch(doc.defaultView.parent); } catch (err) { /* another site's window */ }
  try {
    // A field named "submit" hides the form's own method, so call the prototype's.
    if (action === 'submit') HTMLFormElement.prototype.submit.call(e); else e.click();
  } catch (err) {
    finish();
    throw err;
  }
  if (moment === 0) {
    doc.defaultView[Symbol.for('quorvel.action')] = finish;
    return navigated;
  }
  await new Promise(r => setTimeout(r, moment));
  return finish();
})JS";

// Ends the watch of an action that did not wait; a document that has been replaced meanwhile
// holds no watch, and the action navigated.
const char kFinishActionFunction[] = R"JS(function(doc) {
  const finish = doc.defaultView[Symbol.for('quorvel.action')];
  if (!finish) return true;
  delete doc.defaultView[Symbol.for('quorvel.action')];
  return finish();
})JS";

// The entry list a submission of the form builds, as [name, value, isFile] records: the browser's
// own FormData, which a submission builds too (its "formdata" event included), so that what is
// shown is what a click would send rather than a reading of the fields of our own.
const char kSubmittedFieldsFunction[] = R"JS(function(doc, formIndex, submitterIndex) {
  const f = doc.all[formIndex];
  if (!f || f.tagName !== 'FORM') throw new Error('The form is no longer in the page.');
  const s = submitterIndex < 0 ? null : doc.all[submitterIndex];
  if (submitterIndex >= 0 && !s) throw new Error('The element is no longer in the page.');
  const out = [];
  for (const [name, value] of new FormData(f, s)) {
    out.push(typeof value === 'string' ? [name, value, 0] : [name, value.name, 1]);
  }
  return out;
})JS";

// The moment an action waits for the navigation it may start.
constexpr int kActionMomentMilliseconds = 20;

// Errors of a call into a document that the action's own navigation causes.
bool IsNavigationError(const std::string& message) {
  return message.find("context was destroyed") != std::string::npos ||
         message.find("Inspected target navigated") != std::string::npos ||
         message.find("Promise was collected") != std::string::npos;
}

}  // namespace

json ChromiumBrowser::ElementCall(ElementRef element, const std::string& body,
                                  const std::vector<std::string>& arguments) {
  std::string function =
      "function(doc, index, a, b) { const e = doc.all[index]; if (!e) throw new Error('The "
      "element is no longer in the page.'); " +
      body + " }";
  std::vector<std::string> all = {std::to_string(element.index)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return CallInDocument(element.document, function, all);
}

void ChromiumBrowser::SetValue(ElementRef element, const std::string& value) {
  ElementCall(element, "e.value = a;", {JsLiteral(value)});
}

void ChromiumBrowser::SetChecked(ElementRef element, bool checked) {
  ElementCall(element, "e.checked = a;", {checked ? "true" : "false"});
}

int ChromiumBrowser::SetSelectedIndex(ElementRef select, int index) {
  json r =
      ElementCall(select, "e.selectedIndex = a; return e.selectedIndex;", {std::to_string(index)});
  return r.is_number_integer() ? r.get<int>() : -1;
}

int ChromiumBrowser::SetSelectValue(ElementRef select, const std::string& value) {
  json r = ElementCall(select, "e.value = a; return e.selectedIndex;", {JsLiteral(value)});
  return r.is_number_integer() ? r.get<int>() : -1;
}

void ChromiumBrowser::SelectOption(ElementRef select, int optionIndex) {
  ElementCall(select,
              "const o = e.options[a]; if (!o) throw new Error('The list has no option ' + a + "
              "'.'); o.selected = true;",
              {std::to_string(optionIndex)});
}

void ChromiumBrowser::NavigatingAction(ElementRef element, const char* action) {
  json navigated;
  long long startsBefore = loadStarts_;
  try {
    if (pageClock_.virtualTime) {
      navigated = CallInDocument(element.document, kNavigatingActionFunction,
                                 {std::to_string(element.index), JsLiteral(action), "0"},
                                 /*awaitPromise=*/true);
      GivePageAMoment(kActionMomentMilliseconds);
      json finished = CallInDocument(element.document, kFinishActionFunction, {});
      if (finished.is_boolean() && finished.get<bool>()) navigated = true;
    } else {
      navigated = CallInDocument(element.document, kNavigatingActionFunction,
                                 {std::to_string(element.index), JsLiteral(action),
                                  std::to_string(kActionMomentMilliseconds)},
                                 /*awaitPromise=*/true);
    }
  } catch (const Error& e) {
    // The document went away under the call: the action navigated.
    if (!IsNavigationError(e.what())) throw;
    navigated = true;
  }
  // A load that has already been seen starting is tracked by its frame; otherwise the
  // navigation counts as a load from now on, so that a wait that follows sees it.
  if (navigated.is_boolean() && navigated.get<bool>() && loadStarts_ == startsBefore) {
    ExpectLoad();
  }
}

void ChromiumBrowser::Click(ElementRef element) { NavigatingAction(element, "click"); }

void ChromiumBrowser::SubmitForm(ElementRef form) { NavigatingAction(form, "submit"); }

std::vector<SubmittedField> ChromiumBrowser::SubmittedFields(ElementRef form,
                                                             std::optional<ElementRef> submitter) {
  json records = CallInDocument(
      form.document, kSubmittedFieldsFunction,
      {std::to_string(form.index), std::to_string(submitter ? submitter->index : -1)});
  std::vector<SubmittedField> fields;
  if (!records.is_array()) return fields;
  for (const json& r : records) {
    if (!r.is_array() || r.size() < 3 || !r[0].is_string() || !r[1].is_string()) continue;
    fields.push_back(SubmittedField{r[0].get<std::string>(), r[1].get<std::string>(), r[2] == 1});
  }
  return fields;
}

void ChromiumBrowser::SetInputFile(ElementRef fileInput, const std::string& path) {
  DocumentTarget target = ResolveDocument(fileInput.document);
  auto& c = host_->Connection();
  json params = {
      {"expression", target.documentExpression + ".all[" + std::to_string(fileInput.index) + "]"}};
  if (target.contextId != 0) params["contextId"] = target.contextId;
  json element = c.Call("Runtime.evaluate", params, target.sessionId);
  std::string objectId = element.value("result", json::object()).value("objectId", "");
  if (objectId.empty()) throw Error("The element is no longer in the page.");
  c.Call("DOM.setFileInputFiles", {{"files", json::array({path})}, {"objectId", objectId}},
         target.sessionId);
  c.Send("Runtime.releaseObject", {{"objectId", objectId}}, target.sessionId);
}

void ChromiumBrowser::Focus(ElementRef element) {
  ElementCall(element,
              "e.focus(); if (e.tagName === 'INPUT' && e.type === 'file') { try { e.select(); } "
              "catch (err) { /* a file input that cannot select keeps the focus */ } }");
}

void ChromiumBrowser::ActivateForInput() {
  EnsurePage();
  host_->Connection().Call("Page.bringToFront", nullptr, sessionId_);
}

}  // namespace quorvel::chromium
