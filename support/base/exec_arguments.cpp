/*
 * Builds the null-terminated char* array that exec calls take, pointing into the strings
 * themselves.
 */
#include "support/base/exec_arguments.h"

namespace quorvel {

std::vector<char*> ExecPointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace quorvel
