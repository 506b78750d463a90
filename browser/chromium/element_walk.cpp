#include "browser/chromium/element_walk.h"

#include <nlohmann/json.hpp>
#include <string>

#include "support/text_codec.h"

namespace quorvel::chromium {

using nlohmann::json;

// How the walk stays cheap on a page of thousands of elements:
// - The nearest FORM ancestor of every element comes from a stack of the open elements (the
//   collection is in document order, so an element's parent is on the stack when it is
//   visited) instead of a climb to the root per element; a walk of one tag climbs only for the
//   elements it keeps.
// - The name attribute is looked up only on elements that have attributes at all.
// - Upper-case tag names are remembered per tag name.
// - The reply is one JSON text: the browser makes a text of nested arrays much faster than it
//   hands them over as protocol values.
// The forms list may name forms that hold no element of the walk. SVG links give an object for
// href, which reads as no address.
const char kElementWalkFunction[] = R"JS(function(doc, tag, everything) {
  const all = doc.all, n = all.length, out = [], forms = doc.forms, formList = [],
        formSlots = new Map(), upper = Object.create(null), wanted = tag.toUpperCase(),
        open = [], openSlots = [];
  const slotOf = (f) => {
    let slot = formSlots.get(f);
    if (slot === undefined) {
      slot = formList.length / 3;
      formSlots.set(f, slot);
      formList.push(Array.prototype.indexOf.call(forms, f), f.getAttribute('name') || '',
                    f.getAttribute('id') || '');
    }
    return slot;
  };
  const text = (v) => v == null ? '' : String(v);
  for (let i = 0; i < n; i++) {
    const e = all[i], raw = e.tagName || '';
    let t = upper[raw];
    if (t === undefined) t = upper[raw] = raw.toUpperCase();
    let slot = -1;
    if (wanted) {
      if (t !== wanted) continue;
      let f = e.parentElement;
      while (f && f.tagName !== 'FORM') f = f.parentElement;
      if (f) slot = slotOf(f);
    } else {
      const p = e.parentElement;
      let top = open.length - 1;
      while (top >= 0 && open[top] !== p) top--;
      open.length = openSlots.length = top + 1;
      if (top >= 0) slot = openSlots[top];
      open.push(e);
      openSlots.push(raw === 'FORM' ? slotOf(e) : slot);
    }
    const attributes = e.hasAttributes(), name = (attributes && e.getAttribute('name')) || '',
          id = (attributes && e.getAttribute('id')) || '';
    let r;
    if (t === 'INPUT') {
      r = [i, t, name, slot, id, e.type || '', text(e.value), e.checked ? 1 : 0];
    } else if (t === 'TEXTAREA' || t === 'BUTTON') {
      r = [i, t, name, slot, id, e.type || '', text(e.value)];
    } else if (t === 'SELECT') {
      const options = [];
      for (const o of e.options) options.push(o.text, o.value);
      r = [i, t, name, slot, id, e.type || '', text(e.value), 0, '', e.selectedIndex, options];
    } else {
      r = [i, t, name, slot, id];
    }
    if (everything) {
      if (r.length < 11) {
        if (r.length === 5) r.push('', '');
        if (r.length === 7) r.push(0);
        const a = t === 'A' || t === 'AREA' ? e.href : t === 'IMG' ? e.src : '';
        r.push(typeof a === 'string' ? a : '', -1, []);
      }
      r.push(text(e.innerText));
    }
    out.push(r);
  }
  return JSON.stringify({forms: formList, elements: out});
})JS";

namespace {

std::string TextAt(const json& record, size_t at) {
  if (at >= record.size() || !record[at].is_string()) return {};
  return record[at].get_ref<const std::string&>();
}

int NumberAt(const json& record, size_t at, int otherwise) {
  if (at >= record.size() || !record[at].is_number_integer()) return otherwise;
  return record[at].get<int>();
}

}  // namespace

std::vector<ElementInfo> ElementsFromWalk(DocumentId document, const std::string& reply) {
  std::vector<ElementInfo> elements;
  json walk = json::parse(reply, nullptr, false);
  if (!walk.is_object()) return elements;
  auto records = walk.find("elements");
  auto forms = walk.find("forms");
  if (records == walk.end() || !records->is_array()) return elements;
  static const json kNoForms = json::array();
  const json& formList = forms != walk.end() && forms->is_array() ? *forms : kNoForms;
  elements.reserve(records->size());
  for (const json& r : *records) {
    if (!r.is_array()) continue;
    ElementInfo e;
    e.ref = ElementRef{document, NumberAt(r, 0, -1)};
    e.tagName = TextAt(r, 1);
    e.name = TextAt(r, 2);
    int slot = NumberAt(r, 3, -1);
    if (slot >= 0) {
      const size_t at = 3 * static_cast<size_t>(slot);
      e.formIndex = NumberAt(formList, at, -1);
      e.formName = TextAt(formList, at + 1);
      e.formId = TextAt(formList, at + 2);
    }
    e.id = TextAt(r, 4);
    e.type = TextAt(r, 5);
    e.value = TextAt(r, 6);
    e.checked = NumberAt(r, 7, 0) != 0;
    e.address = TextAt(r, 8);
    e.selectedIndex = NumberAt(r, 9, -1);
    if (r.size() > 10 && r[10].is_array()) {
      const json& options = r[10];
      for (size_t i = 0; i + 1 < options.size(); i += 2) {
        e.options.push_back({TextAt(options, i), TextAt(options, i + 1)});
      }
    }
    e.innerText = TextAt(r, 11);
    elements.push_back(std::move(e));
  }
  return elements;
}

}  // namespace quorvel::chromium
