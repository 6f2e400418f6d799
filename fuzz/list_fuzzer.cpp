// libFuzzer harness: any bytes as a file list, packed from a scratch folder of small files.
// The properties checked are described in fuzz_checks.h; a failed check
// aborts, so libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string failure = fuzzchecks::checkFor("list")(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "CHECK FAILED (list): %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
