#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "root/code_prompt.h"

namespace quorvel::testing {

// A person who answers with a scripted code and remembers every picture shown, together with
// what the picture file held and whether it existed while the prompt ran.
class FakeCodePrompt : public CodePrompt {
 public:
  struct Shown {
    CodePicture picture;
    bool fileExisted = false;
    std::string fileBytes;
  };

  std::optional<std::string> answer = std::string("1234");
  std::vector<Shown> shown;

  std::optional<std::string> AskCode(const CodePicture& picture) override {
    Shown entry;
    entry.picture = picture;
    std::FILE* file = std::fopen(picture.filePath.c_str(), "rb");
    if (file) {
      entry.fileExisted = true;
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        entry.fileBytes.append(buffer, n);
      std::fclose(file);
    }
    shown.push_back(entry);
    return answer;
  }
};

}  // namespace quorvel::testing
