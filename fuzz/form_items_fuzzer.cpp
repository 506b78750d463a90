// Feeds arbitrary texts to the form-items list and to the reading of its item lines, and checks
// what the form operations rely on: lines hold no line breaks, a found value is the text after
// the first "=" of a line whose key matches, the comma fields put back together give the line,
// and a prepared field value has no blank at either end.

#include <cstdint>
#include <string>

#include "browser/form_plan.h"
#include "fuzz/fuzz_support.h"
#include "support/base/text_utils.h"

using quorvel::fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  fuzzing::InputReader input(data, size);
  std::string key = input.Text();
  std::string text = input.Rest();

  FormItems items;
  items.Load(text);
  size_t bytesInLines = 0;
  for (const std::string& line : items.Lines()) {
    Check(line.find_first_of("\r\n") == std::string::npos);
    bytesInLines += line.size();
  }
  Check(bytesInLines <= text.size());
  Check(items.Empty() == text.empty());

  std::optional<std::string> found = items.Find(key);
  std::optional<std::string> expected;
  for (const std::string& line : items.Lines()) {
    size_t equals = line.find('=');
    if (equals != std::string::npos && AsciiUpper(line.substr(0, equals)) == AsciiUpper(key)) {
      expected = line.substr(equals + 1);
      break;
    }
  }
  Check(found == expected);
  Check(items.Value(key) == expected.value_or(""));

  for (const std::string& line : items.Lines()) {
    FormItemLine item = SplitItemLine(line);
    // A missing comma leaves its field empty and the text to the next one, so joining the
    // fields that were followed by a comma gives the line back.
    for (const std::string* field : {&item.tag, &item.type, &item.namePattern}) {
      Check(field->find(',') == std::string::npos);
    }
    size_t commas = 0;
    for (char c : line) commas += c == ',';
    if (commas >= 3) {
      std::string joined = item.tag + "," + item.type + "," + item.namePattern + "," + item.value;
      Check(joined == line);
    } else {
      Check(item.tag.empty() || commas >= 1);
      Check(line.find(item.value) != std::string::npos);
    }
    auto [first, rest] = SplitFirstField(line);
    Check(line.find(',') == std::string::npos ? first.empty() && rest == line
                                              : first + "," + rest == line);

    std::string prepared = PrepareFieldValue(item.value);
    Check(prepared == Trim(prepared));
    Check(prepared.size() <= item.value.size());
    Check(prepared == Trim(ReplaceAll(item.value, "\\n", "\r\n")));
  }
  return 0;
}
