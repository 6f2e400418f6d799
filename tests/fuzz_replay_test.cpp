// Replays every seed of the fuzz corpus and every input that ever made a
// harness fail (fuzz/regressions/<harness>/) through the harnesses' own checks,
// built with the normal compiler and without libFuzzer, so that a fixed fault
// stays fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_checks.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsOf(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string readInput(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzReplay, EveryCorpusAndRegressionInputPassesTheChecks) {
#ifdef _WIN32
    GTEST_SKIP() << "the checks model POSIX path rules";
#endif
    const std::string harness = GetParam();
    const fuzzchecks::Check check = fuzzchecks::checkFor(harness);
    ASSERT_NE(check, nullptr);
    const fs::path fuzzDir = ARCTOOLS_FUZZ_DIR;
    const std::vector<fs::path> seeds = inputsOf(fuzzDir / "corpus" / harness);
    // An empty or misplaced corpus must not pass silently.
    ASSERT_GE(seeds.size(), 5u) << "no seed corpus in " << (fuzzDir / "corpus" / harness);
    std::vector<fs::path> inputs = seeds;
    const std::vector<fs::path> kept = inputsOf(fuzzDir / "regressions" / harness);
    inputs.insert(inputs.end(), kept.begin(), kept.end());
    for (const fs::path& input : inputs) {
        const std::string bytes = readInput(input);
        EXPECT_EQ(check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << "input " << input;
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay, ::testing::Values("archive", "list", "roundtrip", "verdict"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
