// The fuzz targets without libFuzzer: each argument, a file or a folder of
// files, is given to the target once. A broken invariant or a sanitizer
// report ends the run, as under the fuzzer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_target.h"

namespace {

void replay(const std::filesystem::path& file, int& count) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++count;
}

} // namespace

int main(int argc, char** argv) {
    int count = 0;
    for (int k = 1; k < argc; ++k) {
        std::filesystem::path at = argv[k];
        std::error_code error;
        if (std::filesystem::is_directory(at, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(at))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) replay(file, count);
        } else if (std::filesystem::is_regular_file(at, error)) {
            replay(at, count);
        } else {
            std::fprintf(stderr, "replay: %s: no such file or folder\n", argv[k]);
            return 2;
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
