/*
 * Supplies, as one raw string, the JavaScript injected into each document of the recording window.
 * The script sets a window flag and returns early when it is already set, so a second injection
 * into the same document adds no second set of listeners. It listens on the document in the
 * capture phase, keeps the trusted input and change targets in a WeakSet, remembers whether the
 * last trusted key was Enter (a trusted mousedown clears that) and copies the page's outerHTML
 * once, at DOMContentLoaded or at the first submit. On each submit it sends the form as JSON text
 * through window.quorvelRecordStep.
 */
#include "record/recorder_script.h"

namespace quorvel::record {

// Each report takes only INPUT, TEXTAREA, SELECT and BUTTON elements; a SELECT's value is its
// selectedIndex as text, and maxLength is -1 for tags other than INPUT and TEXTAREA. Notes cover
// file inputs, fields whose value differs from their default without a person's change, changed
// contenteditable areas and forms inside frames. sentBy is "submit" when Enter came last or there
// is no submitter, otherwise "click"; position is the 1-based index in document.forms, 0 when the
// form is not found there.
const char* RecorderScript() {
  return R"JS((() => {
  if (window.__quorvelRecorder) return;
  window.__quorvelRecorder = true;
  const changed = new WeakSet();
  let enterBeforeSubmit = false;
  let pageAsLoaded = "";
  const keep = () => {
    if (!pageAsLoaded && document.documentElement)
      pageAsLoaded = document.documentElement.outerHTML;
  };
  document.addEventListener("DOMContentLoaded", keep, true);
  const mark = (e) => { if (e.isTrusted && e.target) changed.add(e.target); };
  document.addEventListener("input", mark, true);
  document.addEventListener("change", mark, true);
  document.addEventListener("keydown", (e) => {
    if (e.isTrusted) enterBeforeSubmit = e.key === "Enter";
  }, true);
  document.addEventListener("mousedown", (e) => {
    if (e.isTrusted) enterBeforeSubmit = false;
  }, true);
  const attr = (el, name) => el.getAttribute(name) || "";
  const described = (el) => ({
    tag: el.tagName,
    type: String(el.type || "").toLowerCase(),
    name: attr(el, "name"),
    value: el.tagName === "SELECT" ? String(el.selectedIndex) : String(el.value ?? ""),
    checked: !!el.checked,
    changed: changed.has(el),
    maxLength: el.tagName === "TEXTAREA" || el.tagName === "INPUT" ? el.maxLength : -1,
  });
  document.addEventListener("submit", (e) => {
    keep();
    const form = e.target;
    const notes = [];
    const fields = [];
    for (const el of Array.from(form.elements)) {
      if (!["INPUT", "TEXTAREA", "SELECT", "BUTTON"].includes(el.tagName)) continue;
      const field = described(el);
      fields.push(field);
      if (field.type === "file")
        notes.push("the file input \"" + field.name + "\" (a file cannot be recorded)");
      else if (!field.changed && field.type !== "hidden" && el.tagName !== "BUTTON" &&
               !["submit", "button", "image", "reset", "checkbox", "radio"].includes(field.type) &&
               "defaultValue" in el && el.value !== el.defaultValue)
        notes.push("the field \"" + field.name + "\", which the page's script set");
    }
    for (const el of Array.from(form.querySelectorAll("[contenteditable]")))
      if (changed.has(el))
        notes.push("an editable area (" + el.tagName + (el.id ? " #" + el.id : "") +
                   "), which is no form field");
    if (window !== window.top)
      notes.push("the form is in a frame (" + location.href + "); the scenario loads " +
                 "that frame's page on its own, check that the site serves it so");
    const sender = e.submitter;
    window.quorvelRecordStep(JSON.stringify({
      url: location.href,
      name: attr(form, "name"),
      id: attr(form, "id"),
      position: Array.from(document.forms).indexOf(form) + 1,
      fields,
      sentBy: enterBeforeSubmit || !sender ? "submit" : "click",
      sender: sender ? described(sender) : null,
      html: pageAsLoaded,
      text: document.body ? document.body.innerText : "",
      notes,
    }));
  }, true);
})();)JS";
}

}  // namespace quorvel::record
