// libFuzzer harness: any bytes as an archive, listed by arclist; its verdict
// is held against the real round trip, done in process.
// The properties checked are described in fuzz_checks.h; a failed check
// aborts, so libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string failure = fuzzchecks::checkFor("verdict")(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "CHECK FAILED (verdict): %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
