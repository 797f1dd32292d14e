// Runs saved fuzz inputs through the fuzz entry point without the fuzzer: files, or every file
// of the directories given.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Feeds each named file, or the regular files directly inside a named directory, to the fuzz entry
// point, all in one process. A file is read whole into memory and handed over with its length. The
// entry point's result is ignored, so the exit status tells only whether the files opened: 0 when
// all did, 1 when some did not, 2 without arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replay(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "replay: cannot open %s\n", path.c_str());
    return 1;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                        std::istreambuf_iterator<char>()};
  // Printed before the run, so that if an input ends the process the last such line names it.
  std::fprintf(stderr, "replay: %s\n", path.c_str());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s file-or-directory...\n", argv[0]);
    return 2;
  }
  int failures = 0;
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
      // Directory iteration has no set order; sorting makes runs repeatable.
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(arg);
    }
    for (const auto& file : files) {
      failures += replay(file);
      ++count;
    }
  }
  std::fprintf(stderr, "replay: %d of %d inputs ran\n", count - failures, count);
  return failures == 0 ? 0 : 1;
}
