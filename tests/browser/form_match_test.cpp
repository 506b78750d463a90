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

}  // namespace
}  // namespace quorvel
