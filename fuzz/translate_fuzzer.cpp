// libFuzzer entry: arbitrary bytes as a log, through the translators' record loop.
#include "harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* broken = translateLogBytes(data, size);
    if (broken != nullptr) {
        std::fprintf(stderr, "translator rule broken: %s\n", broken);
        std::abort();
    }
    return 0;
}
