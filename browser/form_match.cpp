/*
 * Resolves a form plan against the elements of one page walk. FormsOfPage numbers the FORM
 * elements, FindForm picks the one the FORM line names, and RuleMatches, ElementsOfItem and
 * SendsAt decide which elements of that form an item sets or sends the form with. An element
 * belongs to a form only when its formIndex equals the form's position minus one. The remaining
 * functions build the notes and the tagged reasons that report what was found, or why nothing was
 * sent.
 */
#include "browser/form_match.h"

#include "support/base/text_utils.h"
#include "support/error.h"

namespace quorvel {
namespace {

// At most this many forms are named in a reason; a page with more says how many are left out.
constexpr size_t kFormsNamedInAReason = 5;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The number "#N" names, nullopt for any other text: N is a plain decimal number from 1.
std::optional<int64_t> PositionOf(const std::string& formName) {
  // The text after '#' must pass ItemNumberOfKey, so "#0" and "#01" name no position, and neither
  // does "#" alone.
  if (formName.size() < 2 || formName[0] != '#') return std::nullopt;
  return ItemNumberOfKey(formName.substr(1));
}

// "has 3 forms: #1 (...), #2 (...), #3 (...)", at most five of them named.
std::string FormsOfPageText(const std::vector<PageForm>& forms) {
  if (forms.empty()) return "has no form at all";
  std::string text =
      "has " + std::to_string(forms.size()) + (forms.size() == 1 ? " form: " : " forms: ");
  for (size_t i = 0; i < forms.size() && i < kFormsNamedInAReason; ++i) {
    text += (i == 0 ? "" : ", ") + DescribeForm(forms[i]);
  }
  // With seven forms, for example, #1 to #5 are described and then " and 2 more" is added.
  if (forms.size() > kFormsNamedInAReason) {
    text += " and " + std::to_string(forms.size() - kFormsNamedInAReason) + " more";
  }
  return text;
}

// SELECT is absent from this list, so its type is never compared and a SELECT matches a rule of
// any type.
bool TypeCounts(const std::string& tag) {
  return EqualsIgnoringAsciiCase(tag, "INPUT") || EqualsIgnoringAsciiCase(tag, "TEXTAREA") ||
         EqualsIgnoringAsciiCase(tag, "BUTTON");
}

}  // namespace

std::vector<PageForm> FormsOfPage(const std::vector<ElementInfo>& elements) {
  std::vector<PageForm> forms;
  for (const ElementInfo& e : elements) {
    if (!EqualsIgnoringAsciiCase(e.tagName, "FORM")) continue;
    // The position counts the FORM elements seen so far, starting from 1. It agrees with each
    // element's formIndex only when the walk holds every FORM of the document, in order.
    forms.push_back(PageForm{static_cast<int>(forms.size()) + 1, e.name, e.id, e.ref});
  }
  return forms;
}

FormLookup FindForm(const std::vector<PageForm>& forms, const std::string& formName) {
  FormLookup lookup;
  // An empty name is refused before any matching, since otherwise it would match every form that
  // has no name attribute.
  if (formName.empty()) {
    lookup.reason = TaggedText(LocationTag::NoSuchForm,
                               "The FORM line names no form (the text before its comma is "
                               "empty); the page " +
                                   FormsOfPageText(forms) + ".");
    return lookup;
  }
  int named = 0;
  for (const PageForm& form : forms) {
    if (!EqualsIgnoringAsciiCase(form.name, formName)) continue;
    // All name matches are counted but only the first is kept, so a duplicate is found in the same
    // pass.
    if (++named == 1) lookup.form = form;
  }
  // Two or more forms with the name are an error even when an id or a position would single one
  // out, and the kept form is dropped.
  if (named > 1) {
    lookup.form.reset();
    lookup.reason = TaggedText(LocationTag::SeveralForms, "The page has " + std::to_string(named) +
                                                              " forms named " + Quoted(formName));
    return lookup;
  }
  if (named == 1) return lookup;
  // Names come before ids, and ids before positions, so a form whose name or id is "#2" is found
  // ahead of the second form.
  for (const PageForm& form : forms) {
    if (form.id != formName) continue;
    lookup.form = form;
    lookup.foundBy = FormFoundBy::kId;
    return lookup;
  }
  std::optional<int64_t> position = PositionOf(formName);
  // The position is at least 1, because ItemNumberOfKey never returns 0, so only the upper bound
  // is checked. "#4" on a page with three forms falls through, and the reason then adds ", nor a
  // form #4".
  if (position && *position <= static_cast<int64_t>(forms.size())) {
    lookup.form = forms[static_cast<size_t>(*position - 1)];
    lookup.foundBy = FormFoundBy::kPosition;
    return lookup;
  }
  std::string looked = "The page has no form named " + Quoted(formName) + " or with that id";
  if (position) looked += ", nor a form #" + std::to_string(*position);
  lookup.reason =
      TaggedText(LocationTag::NoSuchForm, looked + "; it " + FormsOfPageText(forms) + ".");
  return lookup;
}

std::string NoFormPageReason(const std::string& formName, bool pageLoaded) {
  return TaggedText(
      LocationTag::NoSuchForm,
      pageLoaded ? "The page is not an HTML page: it holds no form " + Quoted(formName) + "."
                 : "No page is loaded: there is no form " + Quoted(formName) + " to fill in.");
}

std::string NoDocumentToSendReason() {
  return TaggedText(LocationTag::NoSuchForm,
                    "The page holds no HTML document any more when the form is to be sent: "
                    "nothing was sent.");
}

std::string DescribeForm(const PageForm& form) {
  std::string text = "#" + std::to_string(form.position) + " (";
  text += form.name.empty() ? "no name" : "name " + Quoted(form.name);
  text += form.id.empty() ? ", no id" : ", id " + Quoted(form.id);
  return text + ")";
}

std::string DescribeLookup(const FormLookup& lookup) {
  // Without a form, the lookup's reason serves as its description.
  if (!lookup.form) return lookup.reason;
  const char* how = lookup.foundBy == FormFoundBy::kName ? "by its name"
                    : lookup.foundBy == FormFoundBy::kId ? "by its id"
                                                         : "by its position";
  return std::string(how) + ": form " + DescribeForm(*lookup.form);
}

bool RuleMatches(const FieldRule& rule, const ElementInfo& element, MatchPattern& matcher) {
  // A rule without a tag never matches, whatever its type and pattern are.
  if (rule.tag.empty() || !EqualsIgnoringAsciiCase(element.tagName, rule.tag)) return false;
  if (TypeCounts(element.tagName) && !EqualsIgnoringAsciiCase(element.type, rule.type)) {
    return false;
  }
  // The shared matcher is given the rule's pattern on every call, so no caller can rely on it
  // keeping an earlier pattern.
  matcher.SetMatchPattern(rule.namePattern);
  return matcher.Matches(element.name);
}

bool IsClickableElement(const ElementInfo& element) {
  if (EqualsIgnoringAsciiCase(element.tagName, "BUTTON")) return true;
  return EqualsIgnoringAsciiCase(element.tagName, "INPUT") && IsClickableInputType(element.type);
}

std::vector<ElementInfo> ElementsOfItem(const std::vector<ElementInfo>& elements,
                                        const PageForm& form, const FieldRule& rule,
                                        MatchPattern& matcher) {
  std::vector<ElementInfo> matched;
  for (const ElementInfo& e : elements) {
    // Membership is checked first, so the pattern runs only on elements of this form.
    if (form.Holds(e) && RuleMatches(rule, e, matcher)) matched.push_back(e);
  }
  return matched;
}

bool SendsAt(const ElementInfo& candidate, const PageForm& form, const FieldRule& element,
             SendMethod method, MatchPattern& matcher) {
  if (!form.Holds(candidate)) return false;
  switch (method) {
    case SendMethod::kSubmitForm:
      // The form's own submit compares only the tag and ignores the rule's type and name pattern,
      // so the first element of the form with that tag is where the form is submitted.
      return !element.tag.empty() && EqualsIgnoringAsciiCase(candidate.tagName, element.tag);
    case SendMethod::kClickInput:
      // A click needs both a rule match and a clickable element, so a text INPUT that matches the
      // rule is passed over.
      return RuleMatches(element, candidate, matcher) && IsClickableElement(candidate);
    case SendMethod::kClickLink:
      // A link is never found among the form's elements, so kClickLink leaves the switch and
      // returns false.
      break;
  }
  return false;
}

std::string DescribeRule(const FieldRule& rule) {
  return (rule.tag.empty() ? "no tag" : rule.tag) + ", type " + Quoted(rule.type) +
         ", name pattern " + Quoted(rule.namePattern);
}

std::string DescribeElement(const ElementInfo& element) {
  std::string text = element.tagName;
  if (!element.type.empty()) text += " " + element.type;
  text += " " + Quoted(element.name);
  if (!element.id.empty()) text += " (id " + Quoted(element.id) + ")";
  return text;
}

std::string ItemNote(const FieldFill& item, const std::vector<ElementInfo>& matched) {
  std::string text = "Item " + std::to_string(item.number) + " (" + DescribeRule(item.rule) + ")";
  // An unmatched item reads, for example, "Item 2 (INPUT, type "text", name pattern "^q$") matches
  // no element of the form."
  if (matched.empty()) return text + " matches no element of the form.";
  text += " matches ";
  for (size_t i = 0; i < matched.size(); ++i) {
    text += (i == 0 ? "" : ", ") + DescribeElement(matched[i]);
  }
  return text + ".";
}

std::string NoSendingElementReason(const FieldFill& element, SendMethod method,
                                   const PageForm& form) {
  std::string item = "Item " + std::to_string(element.number) + ", which sends the form (" +
                     DescribeRule(element.rule) + ")";
  switch (method) {
    case SendMethod::kClickLink:
      return TaggedText(LocationTag::NoSendingElement,
                        item +
                            ", matches no link or image by its address or text on the page "
                            "or in its frames: nothing was sent.");
    case SendMethod::kSubmitForm:
      return TaggedText(LocationTag::NoSendingElement,
                        item +
                            ": in mode \"submit\" the form is submitted at its first element "
                            "of that tag, and form " +
                            DescribeForm(form) + " has none: nothing was sent.");
    case SendMethod::kClickInput:
      // kClickInput uses the final return, which names the clickable kinds that the form lacks.
      break;
  }
  return TaggedText(LocationTag::NoSendingElement,
                    item +
                        ", matches no INPUT of type submit, button or image and no BUTTON "
                        "in form " +
                        DescribeForm(form) + ": nothing was sent.");
}

std::string PlanRefusalReason(const FormPlan& plan) {
  // An empty result means the plan raised no refusal and the fill goes on to the page.
  return plan.refusal.empty() ? std::string()
                              : TaggedText(LocationTag::FormItemsSendNothing, plan.refusal);
}

std::string NoSendingItemReason(const FormPlan& plan) {
  return TaggedText(LocationTag::FormItemsSendNothing,
                    "The SUBMIT line " + Quoted(plan.submitLine) + " names item " +
                        std::to_string(plan.submitItem) +
                        ", which has no line among the items: the fields were set and nothing "
                        "sent the form.");
}

}  // namespace quorvel
