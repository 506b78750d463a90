/*
 * Tests ElementsFromWalk, which turns the JSON text of a page walk into ElementInfo records for
 * one frame. The reply has a flat forms list and an elements list of positional arrays. Each
 * element's form place picks its form name and id out of the forms list. Fields past an array's
 * end or of the wrong kind fall back to defaults.
 */
#include "browser/chromium/element_walk.h"

#include <gtest/gtest.h>

namespace quorvel::chromium {
namespace {

TEST(ElementWalkTest, RecordsBecomeElementsWithTheirFormsAndDefaults) {
  // Every ref gets this frame, and its index is the first number of its array.
  const DocumentId frame{2};
  // A div outside any form, a form inside the first listed form, a link, a text input, a
  // button, a list and a record with its text; all in UTF-8 as the browser sends them.
  std::vector<ElementInfo> elements =
      ElementsFromWalk(frame,
                       R"({"forms": [1, "sms", "", 0, "outer", "main"],
          "elements": [[0, "DIV", "", -1, "top"],
                       [3, "FORM", "sms", 1, ""],
                       [4, "A", "", 0, "", "", "", 0, "http://x/\u0442"],
                       [5, "INPUT", "phone", 0, "p", "text", "+7", 1],
                       [6, "BUTTON", "do[save]", 0, "", "submit", "1"],
                       [7, "SELECT", "op", 0, "", "select-one", "b", 0, "", 1,
                        ["\u0411", "a", "Other", "b"]],
                       [9, "P", "", -1, "", "", "", 0, "", -1, [], "\u043f\u0440\u0438\u0432\u0435\u0442"]]})");
  // Each element array is read by position: index, tag, name, form place, id, type, value,
  // checked, address, selected index, options and inner text. The forms list is read in threes of
  // place, name and id, so place 0 is "outer"/"main" and place 1 is "sms".
  ASSERT_EQ(elements.size(), 7u);

  const ElementInfo& div = elements[0];
  EXPECT_EQ(div.ref, (ElementRef{frame, 0}));
  EXPECT_EQ(div.tagName, "DIV");
  EXPECT_EQ(div.formIndex, -1);
  EXPECT_EQ(div.formName, "");
  EXPECT_EQ(div.formId, "");
  EXPECT_EQ(div.id, "top");
  EXPECT_EQ(div.type, "");
  EXPECT_FALSE(div.checked);
  EXPECT_EQ(div.selectedIndex, -1);
  EXPECT_TRUE(div.options.empty());

  // The FORM element keeps its own place 0 in the outer form, while its name "sms" belongs to the
  // form at place 1.
  EXPECT_EQ(elements[1].name, "sms");
  EXPECT_EQ(elements[1].formIndex, 0);
  EXPECT_EQ(elements[1].formName, "outer");
  EXPECT_EQ(elements[1].formId, "main");
  EXPECT_EQ(elements[1].id, "");

  EXPECT_EQ(elements[2].address, "http://x/т");
  EXPECT_EQ(elements[2].formIndex, 1);
  EXPECT_EQ(elements[2].formName, "sms");
  EXPECT_EQ(elements[2].formId, "");

  const ElementInfo& phone = elements[3];
  EXPECT_EQ(phone.ref.index, 5);
  EXPECT_EQ(phone.id, "p");
  EXPECT_EQ(phone.type, "text");
  EXPECT_EQ(phone.value, "+7");
  EXPECT_TRUE(phone.checked);
  EXPECT_EQ(phone.address, "");

  const ElementInfo& button = elements[4];
  EXPECT_EQ(button.name, "do[save]");
  EXPECT_EQ(button.type, "submit");
  EXPECT_EQ(button.value, "1");

  const ElementInfo& list = elements[5];
  EXPECT_EQ(list.selectedIndex, 1);
  // The options array alternates text and value, so four entries make two options.
  ASSERT_EQ(list.options.size(), 2u);
  EXPECT_EQ(list.options[0].text, "Б");
  EXPECT_EQ(list.options[0].value, "a");
  EXPECT_EQ(list.options[1].text, "Other");

  EXPECT_EQ(elements[6].innerText, "привет");
}

TEST(ElementWalkTest, RepliesOfAnotherShapeGiveNoElementsOrDefaults) {
  // Empty text, invalid JSON, a top-level array, or an object without elements all give no
  // elements rather than an error.
  EXPECT_TRUE(ElementsFromWalk({}, "").empty());
  EXPECT_TRUE(ElementsFromWalk({}, "not json").empty());
  EXPECT_TRUE(ElementsFromWalk({}, "[]").empty());
  EXPECT_TRUE(ElementsFromWalk({}, R"({"forms": []})").empty());

  // Fields of the wrong kind read as missing; a form place beyond the list names no form.
  std::vector<ElementInfo> elements = ElementsFromWalk(
      {}, R"({"elements": [[1, "A", null, 4, 7, 5, "", "x", {"baseVal": "/svg"}], "junk"]})");
  // The entry "junk" is skipped. In the other entry, a null name, numeric id and numeric type read
  // as empty. Form place 4 names no form, "x" is not a checked flag, and an object address is
  // empty.
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].ref.index, 1);
  EXPECT_EQ(elements[0].name, "");
  EXPECT_EQ(elements[0].formIndex, -1);
  EXPECT_EQ(elements[0].formName, "");
  EXPECT_EQ(elements[0].id, "");
  EXPECT_EQ(elements[0].type, "");
  EXPECT_FALSE(elements[0].checked);
  EXPECT_EQ(elements[0].address, "");
}

}  // namespace
}  // namespace quorvel::chromium
