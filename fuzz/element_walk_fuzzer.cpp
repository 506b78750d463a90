// Feeds arbitrary texts to the reading of an element walk's reply, which comes from the page's
// side of the browser. Whatever the text, the reading must give one element per array record
// of a well-shaped reply and none otherwise, and what it gives must write back as a reply that
// reads the same elements.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/chromium/element_walk.h"
#include "fuzz/fuzz_support.h"
#include "support/text_codec.h"

using quorvel::fuzzing::Check;
using namespace quorvel;

namespace {

// The number of records that must become elements: the arrays in "elements" of an object.
size_t ExpectedCount(const std::string& reply) {
  nlohmann::json walk = nlohmann::json::parse(reply, nullptr, false);
  if (!walk.is_object()) return 0;
  auto records = walk.find("elements");
  if (records == walk.end() || !records->is_array()) return 0;
  size_t count = 0;
  for (const nlohmann::json& record : *records) count += record.is_array() ? 1 : 0;
  return count;
}

// The reply a page would send for these elements, each with a forms entry of its own.
std::string ReplyOf(const std::vector<ElementInfo>& elements) {
  nlohmann::json forms = nlohmann::json::array();
  nlohmann::json records = nlohmann::json::array();
  for (const ElementInfo& e : elements) {
    forms.push_back(e.formIndex);
    forms.push_back(e.formName);
    forms.push_back(e.formId);
    nlohmann::json options = nlohmann::json::array();
    for (const OptionInfo& option : e.options) {
      options.push_back(option.text);
      options.push_back(option.value);
    }
    records.push_back({e.ref.index, e.tagName, e.name, static_cast<int>(records.size()), e.id,
                       e.type, e.value, e.checked ? 1 : 0, e.address, e.selectedIndex, options,
                       e.innerText});
  }
  return nlohmann::json{{"forms", forms}, {"elements", records}}.dump();
}

bool SameElement(const ElementInfo& a, const ElementInfo& b) {
  if (a.options.size() != b.options.size()) return false;
  for (size_t i = 0; i < a.options.size(); ++i) {
    if (a.options[i].text != b.options[i].text || a.options[i].value != b.options[i].value) {
      return false;
    }
  }
  return a.ref == b.ref && a.tagName == b.tagName && a.type == b.type && a.name == b.name &&
         a.id == b.id && a.formId == b.formId && a.value == b.value && a.checked == b.checked &&
         a.address == b.address && a.innerText == b.innerText && a.formIndex == b.formIndex &&
         a.formName == b.formName && a.selectedIndex == b.selectedIndex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const DocumentId document{static_cast<int>(size % 3) - 1};

  std::vector<ElementInfo> elements = chromium::ElementsFromWalk(document, reply);
  Check(elements.size() == ExpectedCount(reply));
  for (const ElementInfo& e : elements) Check(e.ref.document == document);

  std::vector<ElementInfo> again = chromium::ElementsFromWalk(document, ReplyOf(elements));
  Check(again.size() == elements.size());
  for (size_t i = 0; i < elements.size(); ++i) Check(SameElement(elements[i], again[i]));
  return 0;
}
