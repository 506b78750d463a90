// Which form a FORM line names on a page, and how a page's forms are named in the reason when
// none is found.
#include "browser/form_match.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

std::vector<PageForm> Forms(int count) {
  std::vector<PageForm> forms;
  for (int i = 1; i <= count; ++i) {
    forms.push_back(PageForm{i, i % 2 ? "f" + std::to_string(i) : "", "id" + std::to_string(i),
                             ElementRef{{}, 10 * i}});
  }
  return forms;
}

TEST(FormMatchTest, AReasonNamesAtMostFiveFormsOfThePage) {
  EXPECT_EQ(FindForm(Forms(7), "x").reason,
            "QUORVEL(633) The page has no form named \"x\" or with that id; it has 7 forms: "
            "#1 (name \"f1\", id \"id1\"), #2 (no name, id \"id2\"), #3 (name \"f3\", id \"id3\"), "
            "#4 (no name, id \"id4\"), #5 (name \"f5\", id \"id5\") and 2 more.");
  EXPECT_EQ(FindForm(Forms(1), "#2").reason,
            "QUORVEL(633) The page has no form named \"#2\" or with that id, nor a form #2; it "
            "has 1 form: #1 (name \"f1\", id \"id1\").");
  EXPECT_EQ(FindForm({}, "sms").reason,
            "QUORVEL(633) The page has no form named \"sms\" or with that id; it has no form at "
            "all.");
}

TEST(FormMatchTest, TheFormsOfAWalkAreItsFormElementsInOrder) {
  std::vector<ElementInfo> elements(5);
  elements[1].tagName = "FORM";
  elements[1].name = "a";
  elements[3].tagName = "FORM";
  elements[3].id = "b";
  elements[3].formIndex = 0;  // a form inside the first one is still a form of the page
  for (size_t i = 0; i < elements.size(); ++i) elements[i].ref.index = static_cast<int>(i);
  std::vector<PageForm> forms = FormsOfPage(elements);
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(DescribeForm(forms[0]), "#1 (name \"a\", no id)");
  EXPECT_EQ(DescribeForm(forms[1]), "#2 (no name, id \"b\")");
  EXPECT_EQ(forms[1].ref.index, 3);
  ElementInfo field;
  field.formIndex = 1;
  EXPECT_TRUE(forms[1].Holds(field));
  EXPECT_FALSE(forms[0].Holds(field));
}

// Which elements of the form an item names, and which element sends the form in each way.
TEST(FormMatchTest, ItemsAndTheSendingElementMatchOnlyInTheirForm) {
  auto element = [](const std::string& tag, const std::string& type, const std::string& name,
                    int form) {
    ElementInfo e;
    e.tagName = tag;
    e.type = type;
    e.name = name;
    e.formIndex = form;
    return e;
  };
  const std::vector<ElementInfo> elements = {
      element("INPUT", "text", "q", 0),    element("INPUT", "text", "q", 1),
      element("INPUT", "text", "", 1),     element("SELECT", "select-one", "q", 1),
      element("BUTTON", "reset", "q", 1),  element("BUTTON", "button", "go", 1),
      element("INPUT", "submit", "go", 1), element("INPUT", "text", "go", 1),
  };
  const PageForm second{2, "", "edit", {}};
  MatchPattern matcher;
  auto names = [&](const FieldRule& rule) {
    std::string text;
    for (const ElementInfo& e : ElementsOfItem(elements, second, rule, matcher)) {
      text += e.tagName + "/" + e.name + " ";
    }
    return text;
  };
  EXPECT_EQ(names({"input", "TEXT", "^q$", ""}), "INPUT/q ");
  EXPECT_EQ(names({"INPUT", "text", "^$", ""}), "INPUT/ ");
  EXPECT_EQ(names({"SELECT", "whatever", "q", ""}), "SELECT/q ");
  EXPECT_EQ(names({"BUTTON", "reset", "", ""}), "BUTTON/q ");
  EXPECT_EQ(names({"", "", "", ""}), "");

  auto sendsAt = [&](const FieldRule& rule, SendMethod method) {
    std::string text;
    for (size_t i = 0; i < elements.size(); ++i) {
      if (SendsAt(elements[i], second, rule, method, matcher)) text += std::to_string(i) + " ";
    }
    return text;
  };
  // A click sends at a button of any type or a clickable input that the rule matches.
  EXPECT_EQ(sendsAt({"BUTTON", "button", "^go$", ""}, SendMethod::kClickInput), "5 ");
  EXPECT_EQ(sendsAt({"INPUT", "submit", "go", ""}, SendMethod::kClickInput), "6 ");
  EXPECT_EQ(sendsAt({"INPUT", "text", "go", ""}, SendMethod::kClickInput), "");
  // The form's own submit goes at any element of the tag in the form.
  EXPECT_EQ(sendsAt({"INPUT", "image", "none", ""}, SendMethod::kSubmitForm), "1 2 6 7 ");
  EXPECT_EQ(sendsAt({"A", "", "go", ""}, SendMethod::kClickLink), "");
}

}  // namespace
}  // namespace quorvel
