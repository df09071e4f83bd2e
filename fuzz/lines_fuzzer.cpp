// libFuzzer entry: arbitrary bytes as one entry, whole or torn, through both line formers,
// which must give what the layouts' rules written the simple way give. The first byte picks
// the key. Run it from the fuzz preset: build/fuzz/bin/lines_fuzzer -max_len=340 CORPUS
#include "lines_reference.h"

#include "cipher.h"
#include "logrecord.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* const keys[] = {DefaultCipherKey, "k",
                                "0123456789abcdef0123456789abcdef0123456789abcdefXY\x7f"};
    const char* key = keys[data[0] % 3];
    std::size_t count = size - 1 < LogRecordSize ? size - 1 : LogRecordSize;
    EntryLineTexts expected = referenceLines(data + 1, count, key);
    EntryLineTexts formed = formedLines(data + 1, count, key);
    if (formed.report != expected.report || formed.delimited != expected.delimited) {
        std::fprintf(stderr, "a former's line differs from the layout's rules\n");
        std::abort();
    }
    return 0;
}
