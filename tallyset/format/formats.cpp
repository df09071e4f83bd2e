#include "formats.h"

ChosenLines chooseLines(const ShowFilter* filter, const KeyStream* key, ShowFormat format,
                        bool color, const JsonLogKey* logKey) {
    return {filter, key, format, color, logKey, textsCanRuleOut(filter), filterTakesAll(filter)};
}

int formChosenLines(const ChosenLines* lines, const unsigned char* entries, std::int64_t count,
                    std::int64_t offset, OrderedBuffer* buffer, std::int64_t* dealt) {
    std::size_t used = buffer->used;
    std::int64_t k = 0;
    for (; k < count; ++k) {
        const unsigned char* entry = entries + k * EntrySize;
        if (lines->textsDecide && messageRulesOut(lines->filter, lines->key, entry)) continue;
        if (buffer->size - used < MaxShowLineLength) break;
        if (!lines->takesAll && !filterTakesEntry(lines->filter, lines->key, entry)) continue;
        used += formLine(lines->format, lines->key, lines->color, lines->logKey, entry,
                         offset + k * EntrySize, buffer->bytes + used);
    }
    buffer->used = used;
    *dealt = k;
    return 0;
}
