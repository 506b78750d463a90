// Feeds arbitrary files to the decoding of the code picture, as a page may send any bytes as
// its picture. A file must decode or be refused without a crash, and no decoded picture may be
// larger than the decoder's allocation limit allows.

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "root/code_request.h"

using quorvel::fuzzing::Check;

// The signature is libFuzzer's.
extern "C" int LLVMFuzzerInitialize(int* argc,  // NOLINT(readability-non-const-parameter)
                                    char*** argv) {
  // The decoders are plugins, which an application object finds.
  static QCoreApplication application(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  const std::string path = fuzzing::ScratchFile("picture", ".jpg");
  FILE* file = std::fopen(path.c_str(), "wb");
  Check(file && std::fwrite(data, 1, size, file) == size);
  std::fclose(file);

  CodePicture picture = DecodePicture(path);
  Check(picture.filePath == path);
  Check(picture.image.isNull() == picture.format.empty());
  if (!picture.image.isNull()) {
    // 64 MiB of pixels at most.
    Check(static_cast<int64_t>(picture.image.sizeInBytes()) <= int64_t{64} * 1024 * 1024);
  }
  return 0;
}
