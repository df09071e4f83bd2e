// tallyset stats: who did what and when, counted over the chosen entries of one or more logs
// and shown as tables with bars in the terminal, as one JSON object, or as an HTML page. The
// entries are read on the one walk (read/walk.h): workers decipher the texts of their parts into
// short facts, which the sink counts in the log's order; damage is named and passed as show does.
#include "figures.h"

#include "codepage.h"
#include "entrytime.h"
#include "fieldtext.h"
#include "filter.h"
#include "filteroptions.h"
#include "frame.h"
#include "jsonl.h"
#include "logargs.h"
#include "options.h"
#include "ordered.h"
#include "pager.h"
#include "scan.h"
#include "statsout.h"
#include "status.h"
#include "stdinlog.h"
#include "walk.h"
#include "when.h"

#include "cipher.h"
#include "logcreate.h"
#include "platform.h"

#include <array>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <mutex>
#include <new>

namespace {

// Counting is light work beside the reading: a worker for every processor.
constexpr int StatsThreads = 12;
// Parts long enough that a part meets most of the distinct values of an office's log, so that
// the sink, which works alone, counts few facts for many entries.
constexpr std::int64_t PartEntries = 8192;
constexpr std::int64_t SliceEntries = 512;
constexpr std::size_t FactsRoom = std::size_t{3} << 18;
constexpr int AsciiOption = 256;
constexpr std::size_t DayLength = 10; // YYYY-MM-DD

// A fact: what the sink counts of the entries of a part that share one day and hour, one
// station, one login name or one message, as bytes: how many (8 bytes), the hash of its key (8),
// the length of what follows (2), its kind (1), the length of its key (2), the key: the entry's
// own bytes of the value (the day's and hour's words, the station, or a text field as it is
// stored, deciphered or not), then its text: the day YYYY-MM-DD and the hour (1 byte), or the
// text in UTF-8. The same bytes under the same key are the same text, so a worker finds an
// entry's fact by the stored bytes alone and deciphers a value once a part; the sink counts only
// each part's distinct values.
enum FactKind : char {
    DayFact = 'd',
    UndatedFact = 'x',
    NodeFact = 'n',
    UserFact = 'u',
    MessageFact = 'm'
};
constexpr std::size_t FactHashAt = 8;
constexpr std::size_t FactLengthAt = 16;
constexpr std::size_t FactKindAt = 18;
constexpr std::size_t FactKeyLengthAt = 19;
constexpr std::size_t FactKeyAt = 21;
// The words of the year, month, day and hour of an entry.
constexpr std::size_t DayHourWidth = HourOffset + HourWidth - YearOffset;
// A text field's key: the bytes before its enciphered trailing blanks, and its last byte.
constexpr std::size_t MaxFactLength = 4 * FactKeyAt + DayHourWidth + NodeAddressWidth +
                                      LoginNameWidth + MessageWidth + 11 + 3 * NodeAddressWidth +
                                      3 + 2 * MaxFieldUtf8Length;
// The slots of a part's facts: 1 + the offset of a fact in the buffer's bytes in the low half,
// the high half of its hash in the high half, so that most facts that differ are passed without
// reading them; 0: free. A part begins with few slots, which stay in the processor's cache, and
// doubles them as its facts fill half; past half of the most, facts are only added.
constexpr std::size_t FactSlots = 16384;
constexpr std::size_t FirstFactSlots = 1024;
// The messages a part looks for before it judges whether they repeat: in an office's log, a
// quarter of them and more are found again by then.
constexpr std::size_t MessagesLooked = 2048;

// The day of the entry a part counted last: its words (year, month and day), the seconds of its
// start, and the facts of its hours (1 + their offsets, 0 for none yet), so that the entries of
// one day find their time and their day's fact with neither the calendar nor a hash.
struct DayMemo {
    bool have;
    std::uint64_t words;
    std::int64_t start;
    std::uint32_t hours[24];
};

struct FactNotes {
    std::uint64_t slots[FactSlots];
    DayMemo day;
    std::size_t mask; // the slots in use less one
    std::size_t facts;
    // Facts of a tally cut into shards are left by the sink, marked, for the worker to count
    // once the turn has passed on: a batch of them, numbered in the log's order, goes into each
    // shard after the batch before it, so that the counts are those of one order whatever the
    // threads.
    bool deferred;
    std::int64_t batch;
    // Facts found again, and of the messages looked for (up to MessagesLooked) how many were.
    std::size_t found;
    std::size_t messages, messagesFound;
    // The two entries counted last among those of one call of the worker, the last first, and
    // the facts their users and messages were found in while facts were looked for (0 when
    // not), which an entry whose field holds the same bytes counts into.
    const unsigned char* before[2];
    std::uint32_t userBefore[2], messageBefore[2];
    bool haveTimes;
    std::int64_t firstSeconds, lastSeconds;
    char first[TimestampLength], last[TimestampLength];
};

struct StatsRun {
    ShowFilter filter;
    KeyStream key;
    StatsFigures figures;
    const char* path; // the log counted, which damage is named in
    // The batches of facts left for the shards: how many the sink numbered, and the next each
    // shard takes.
    std::int64_t batches;
    std::int64_t shardNext[TallyShards];
    std::mutex shardLock;
    std::condition_variable shardDone[TallyShards];
};

// The help: stats' own lines around the filter's, which show shares.
constexpr auto StatsUsage = joinTexts(
    "Usage:\n"
    " tallyset stats [options] <log>...\n"
    "\n"
    "Count the chosen entries of one or more logs: totals, entries per day and per hour,\n"
    "the top users, stations and messages. A log of - is standard input.\n"
    "\n"
    "Options:\n",
    FilterHelp,
    " -v, --invert-match      entries whose message matches no --grep\n"
    "     --by <table>        only this table: day, hour, user, node or message\n"
    "     --top <n>           rows of the ranked tables (users, stations, messages); 10\n"
    "     --ascii             bars of '#' (also where the locale is not UTF-8)\n"
    " -o, --format <format>   text, json or html; default text\n"
    "     --output <file>     write there instead of standard output\n",
    NoPagerHelp,
    " -h, --help              display this help\n"
    " -V, --version           display version\n"
    "\n",
    WhenHelp,
    "\n"
    "Exit status: 0 done, 2 command-line error (or an output that is a log read), 3 a\n"
    "log cannot be read or memory cannot be had, 4 damage met (named on standard error\n"
    "and counted), 5 the key setting is refused, 6 the output cannot be written.\n");

std::size_t lengthAt(const char* at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    return bytes[0] | static_cast<std::size_t>(bytes[1]) << 8;
}

void putLength(std::size_t length, char* out) {
    out[0] = static_cast<char>(length & 0xFF);
    out[1] = static_cast<char>(length >> 8);
}

void clearNotes(FactNotes* notes) {
    std::memset(notes->slots, 0, FirstFactSlots * sizeof notes->slots[0]);
    notes->mask = FirstFactSlots - 1;
    notes->facts = 0;
    notes->deferred = false;
    notes->found = 0;
    notes->messages = 0;
    notes->messagesFound = 0;
    notes->haveTimes = false;
    notes->day.have = false;
}

// The first and last times of entries, as the notes or the figures keep them.
void noteTime(bool* have, std::int64_t* first, std::int64_t* last, char* firstText, char* lastText,
              std::int64_t seconds, const char* text) {
    if (!*have || seconds < *first) {
        *first = seconds;
        std::memcpy(firstText, text, TimestampLength);
    }
    if (!*have || seconds > *last) {
        *last = seconds;
        std::memcpy(lastText, text, TimestampLength);
    }
    *have = true;
}

std::uint64_t eightAt(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

// The bytes of the year's, month's and day's words of the eight at YearOffset, whatever the
// order of a word's bytes.
static_assert(MonthOffset == YearOffset + 2 && DayOffset == MonthOffset + 2 &&
              HourOffset == DayOffset + 2);
constexpr std::uint64_t DayWordsMask =
    std::bit_cast<std::uint64_t>(std::array<unsigned char, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

// A quick hash of a fact's kind and key, two lanes of eight bytes at a time, so that a long key
// does not wait on one chain of multiplications; the last bytes are read as words that may
// overlap those before them, never past the key.
inline std::uint64_t factHash(char kind, const unsigned char* bytes, std::size_t length) {
    std::uint64_t one = 0x9E3779B97F4A7C15u ^ (length << 8 | static_cast<unsigned char>(kind));
    std::uint64_t two = 0xC2B2AE3D27D4EB4Fu;
    std::uint64_t a = 0, b = 0;
    if (length >= 8) {
        const unsigned char* end = bytes + length;
        for (; end - bytes > 16; bytes += 16) {
            one = (one ^ eightAt(bytes)) * 0xFF51AFD7ED558CCDu;
            two = (two ^ eightAt(bytes + 8)) * 0xC4CEB9FE1A85EC53u;
            one ^= one >> 32;
            two ^= two >> 29;
        }
        a = eightAt(bytes);
        b = eightAt(end - 8);
    } else if (length >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + length - 4, 4);
        a = low | static_cast<std::uint64_t>(high) << 32;
    } else {
        for (std::size_t i = 0; i < length; ++i)
            a |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    std::uint64_t hash = ((one ^ a) * 0xFF51AFD7ED558CCDu) ^ ((two ^ b) * 0xC4CEB9FE1A85EC53u);
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDu;
    return hash ^ hash >> 33;
}

// Whether the keys of length bytes at one and two are the same: a word at a time, the last
// word read where it ends, so that a key of a few words costs no call.
bool sameKey(const unsigned char* one, const unsigned char* two, std::size_t length) {
    if (length < 8) return std::memcmp(one, two, length) == 0;
    std::uint64_t differ = eightAt(one + length - 8) ^ eightAt(two + length - 8);
    for (std::size_t i = 0; i + 8 < length; i += 8)
        differ |= eightAt(one + i) ^ eightAt(two + i);
    return differ == 0;
}

// Puts the fact at 1 + offset at into the free slot of its hash.
void slotFact(FactNotes* notes, const char* bytes, std::size_t at) {
    std::uint64_t hash;
    std::memcpy(&hash, bytes + (at - 1) + FactHashAt, 8);
    std::size_t slot = static_cast<std::size_t>(hash) & notes->mask;
    while (notes->slots[slot] != 0)
        slot = (slot + 1) & notes->mask;
    notes->slots[slot] = (hash & 0xFFFFFFFF00000000u) | at;
}

// Doubles the slots in use and puts the facts of the used bytes at bytes in them again.
void growSlots(FactNotes* notes, const char* bytes, std::size_t used) {
    std::size_t slots = 2 * (notes->mask + 1);
    std::memset(notes->slots, 0, slots * sizeof notes->slots[0]);
    notes->mask = slots - 1;
    for (std::size_t at = 0; at < used;
         at += FactLengthAt + 2 + lengthAt(bytes + at + FactLengthAt))
        slotFact(notes, bytes, at + 1);
}

// One more of the fact at fact, found again.
void countOneMore(char* fact, FactNotes* notes) {
    std::int64_t count;
    std::memcpy(&count, fact, 8);
    ++count;
    std::memcpy(fact, &count, 8);
    ++notes->found;
}

// Asks for the slot of hash before it is read.
void prefetchSlot(const FactNotes* notes, std::uint64_t hash) {
    __builtin_prefetch(&notes->slots[static_cast<std::size_t>(hash) & notes->mask]);
}

// A fact's key as an entry holds it: length bytes at bytes, then, where tail is set, the byte
// last. A text field's key is read so from the entry itself, never from a copy just written,
// whose words the processor could not hand on to the reads of its hash and comparison.
struct FactKey {
    const unsigned char* bytes;
    std::size_t length;
    bool tail = false;
    unsigned char last = 0;
};

// Counts one more of the fact of kind whose key is key, into the facts at bytes (*used of them
// taken, room behind them for the fact); a new fact's text is written by formText(at), which
// answers its length; hash is keyHash's of the kind and key. Answers 1 + the offset of the
// fact.
template <class FormText>
std::uint32_t countFact(char* bytes, std::size_t* used, FactNotes* notes, char kind, FactKey key,
                        std::uint64_t hash, FormText formText, bool lookUp = true) {
    std::size_t length = key.length + (key.tail ? 1 : 0);
    std::uint64_t mark = hash & 0xFFFFFFFF00000000u;
    std::size_t slot = static_cast<std::size_t>(hash) & notes->mask;
    bool looked = lookUp && notes->facts < FactSlots / 2;
    for (; looked; slot = (slot + 1) & notes->mask) {
        std::uint64_t taken = notes->slots[slot];
        if (taken == 0) break;
        auto held = static_cast<std::uint32_t>(taken);
        char* other = bytes + (held - 1);
        if ((taken & 0xFFFFFFFF00000000u) == mark && other[FactKindAt] == kind &&
            lengthAt(other + FactKeyLengthAt) == length &&
            sameKey(reinterpret_cast<const unsigned char*>(other + FactKeyAt), key.bytes,
                    key.length) &&
            (!key.tail || static_cast<unsigned char>(other[FactKeyAt + key.length]) == key.last)) {
            countOneMore(other, notes);
            return held;
        }
    }
    char* fact = bytes + *used;
    std::int64_t one = 1;
    std::memcpy(fact, &one, 8);
    std::memcpy(fact + FactHashAt, &hash, 8);
    fact[FactKindAt] = kind;
    putLength(length, fact + FactKeyLengthAt);
    std::memcpy(fact + FactKeyAt, key.bytes, key.length);
    if (key.tail) fact[FactKeyAt + key.length] = static_cast<char>(key.last);
    std::size_t textLength = formText(fact + FactKeyAt + length);
    std::size_t factLength = FactKeyAt + length + textLength;
    putLength(factLength - FactLengthAt - 2, fact + FactLengthAt);
    auto at = static_cast<std::uint32_t>(*used + 1);
    *used += factLength;
    if (looked) {
        notes->slots[slot] = mark | at;
        ++notes->facts;
        if (2 * notes->facts > notes->mask + 1 && notes->mask + 1 < FactSlots)
            growSlots(notes, bytes, *used);
    }
    return at;
}

// Whether the 16 bytes at at of field differ from the blanks there.
bool piecesDiffer(const unsigned char* field, const unsigned char* blanks, std::size_t at,
                  std::size_t pieces) {
    std::uint64_t differ = 0;
    for (std::size_t i = at; i < at + 16 * pieces; i += 8)
        differ |= eightAt(field + i) ^ eightAt(blanks + i);
    return differ != 0;
}

// The bytes of the text of a field (count bytes, count + 1 a multiple of 16, the byte after
// not looked at) up to the end of its last 16 that are not all the key's enciphered blanks, or
// count when those are its last: a length that only the field's bytes decide, found 64 bytes
// at a time from the end, where the field of a short text holds blanks alone.
std::size_t keptLength(const unsigned char* field, const unsigned char* blanks, std::size_t count) {
    std::size_t at = count + 1 - 16;
    if ((eightAt(field + at) ^ eightAt(blanks + at)) != 0 ||
        (eightAt(field + at + 7) ^ eightAt(blanks + at + 7)) != 0)
        return count;
    while (at >= 64 && !piecesDiffer(field, blanks, at - 64, 4))
        at -= 64;
    while (at > 0 && !piecesDiffer(field, blanks, at - 16, 1))
        at -= 16;
    return at;
}

// The key of the text field of width bytes at offset of entry: its bytes before its enciphered
// trailing blanks (to the end of the 16 that hold the last other byte), then its last byte (the
// terminator, or a cut text's). Two fields of the same key hold the same bytes.
FactKey textFieldKey(const unsigned char* entry, const KeyStream* stream, std::size_t offset,
                     std::size_t width) {
    std::size_t length = keptLength(entry + offset, stream->blanks + offset, width - 1);
    return {entry + offset, length, true, entry[offset + width - 1]};
}

// factHash's of the kind and key, its last byte mixed in after the bytes before it.
std::uint64_t keyHash(char kind, FactKey key) {
    std::uint64_t hash = factHash(kind, key.bytes, key.length);
    if (key.tail) hash ^= (key.last + std::uint64_t{1}) * 0x9E3779B97F4A7C15u;
    return hash;
}

// The fact (1 + its offset) of the field of width bytes at offset of entry that one of the
// entries before holds the same bytes in, among those whose fact of it is known (facts), or 0.
std::uint32_t factBefore(const FactNotes* notes, const std::uint32_t* facts,
                         const unsigned char* entry, std::size_t offset, std::size_t width) {
    for (std::size_t i = 0; i < 2; ++i)
        if (facts[i] != 0 && std::memcmp(notes->before[i] + offset, entry + offset, width) == 0)
            return facts[i];
    return 0;
}

// Counts the entry into the facts at bytes (used of them taken, room for MaxFactLength more).
// Answers the bytes taken now.
std::size_t countIntoFacts(const KeyStream* key, const unsigned char* entry, char* bytes,
                           std::size_t used, FactNotes* notes) {
    std::size_t start = used;
    std::int64_t seconds = 0;
    bool dated;
    // Read as one word with the hour's, which the mask drops.
    std::uint64_t dayWords = eightAt(entry + YearOffset) & DayWordsMask;
    DayMemo* day = &notes->day;
    // The words as entrySeconds reads them: a time of day only from 0 to 23:59:59.
    auto hour = static_cast<std::int16_t>(wordAt(entry, HourOffset));
    auto minute = static_cast<std::int16_t>(wordAt(entry, MinuteOffset));
    auto second = static_cast<std::int16_t>(wordAt(entry, SecondOffset));
    std::int64_t time = std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    if (day->have && day->words == dayWords) {
        dated = isTimeOfDay(hour, minute, second);
        seconds = day->start + time;
    } else {
        dated = entrySeconds(entry, &seconds);
        if (dated) *day = DayMemo{true, dayWords, seconds - time, {}};
    }
    // The timestamp is formed only for a new first or last time.
    if (dated &&
        (!notes->haveTimes || seconds < notes->firstSeconds || seconds > notes->lastSeconds)) {
        char stamp[TimestampLength + 1];
        formTimestamp(entry, stamp);
        noteTime(&notes->haveTimes, &notes->firstSeconds, &notes->lastSeconds, notes->first,
                 notes->last, seconds, stamp);
    }
    // The station's, user's and message's hashes first, and their slots asked of the memory, so
    // that the three wait for it at once rather than one after another.
    const auto* node = entry + NodeAddressOffset;
    FactKey nodeKey{node, NodeAddressWidth};
    std::uint64_t nodeHash = keyHash(NodeFact, nodeKey);
    prefetchSlot(notes, nodeHash);
    // A field of the same bytes as one of the entries' before is counted into its fact, without
    // a key or a hash, while facts are looked for.
    std::uint32_t userFact =
        factBefore(notes, notes->userBefore, entry, LoginNameOffset, LoginNameWidth);
    FactKey user{entry, 0};
    std::uint64_t userHash = 0;
    if (userFact == 0) {
        user = textFieldKey(entry, key, LoginNameOffset, LoginNameWidth);
        userHash = keyHash(UserFact, user);
        prefetchSlot(notes, userHash);
    }
    // A part whose messages are each its own looks for none once that is plain: a message's
    // fact is then added without its key, which no fact is found by.
    bool lookUp = notes->messages != MessagesLooked || 4 * notes->messagesFound >= MessagesLooked;
    std::uint32_t messageFact =
        lookUp ? factBefore(notes, notes->messageBefore, entry, MessageOffset, MessageWidth) : 0;
    FactKey message{entry, 0};
    std::uint64_t messageHash = 0;
    if (lookUp && messageFact == 0) {
        message = textFieldKey(entry, key, MessageOffset, MessageWidth);
        messageHash = keyHash(MessageFact, message);
        prefetchSlot(notes, messageHash);
    }
    // The day's fact for the hour is the one the hash finds while facts are looked for.
    std::uint32_t* hourFact = dated ? &day->hours[wordAt(entry, HourOffset)] : nullptr;
    if (dated && *hourFact != 0 && notes->facts < FactSlots / 2) {
        countOneMore(bytes + (*hourFact - 1), notes);
    } else if (dated) {
        *hourFact =
            countFact(bytes, &used, notes, DayFact, {entry + YearOffset, DayHourWidth},
                      factHash(DayFact, entry + YearOffset, DayHourWidth), [entry](char* at) {
                          char stamp[TimestampLength + 1];
                          formTimestamp(entry, stamp);
                          std::memcpy(at, stamp, DayLength);
                          at[DayLength] = static_cast<char>(entry[HourOffset]);
                          return DayLength + 1;
                      });
    } else {
        countFact(bytes, &used, notes, UndatedFact, {entry, 0}, factHash(UndatedFact, entry, 0),
                  [](char*) { return std::size_t{0}; });
    }
    countFact(bytes, &used, notes, NodeFact, nodeKey, nodeHash, [node](char* at) {
        std::size_t nodeLength =
            trimmedLength(reinterpret_cast<const char*>(node),
                          strnlen(reinterpret_cast<const char*>(node), NodeAddressWidth));
        return static_cast<std::size_t>(putFieldUtf8(node, nodeLength, false, at) - at);
    });
    if (userFact != 0 && notes->facts < FactSlots / 2) {
        countOneMore(bytes + (userFact - 1), notes);
    } else {
        if (userFact != 0) {
            user = textFieldKey(entry, key, LoginNameOffset, LoginNameWidth);
            userHash = keyHash(UserFact, user);
        }
        bool looked = notes->facts < FactSlots / 2;
        std::uint32_t at =
            countFact(bytes, &used, notes, UserFact, user, userHash, [key, entry](char* at) {
                return decodeFieldText(entry, key, LoginNameOffset, LoginNameWidth, at);
            });
        userFact = looked ? at : 0;
    }
    auto messageText = [key, entry](char* at) {
        return decodeFieldText(entry, key, MessageOffset, MessageWidth, at);
    };
    if (lookUp) {
        std::size_t found = notes->found;
        ++notes->messages;
        if (messageFact != 0 && notes->facts < FactSlots / 2) {
            countOneMore(bytes + (messageFact - 1), notes);
        } else {
            if (messageFact != 0) {
                message = textFieldKey(entry, key, MessageOffset, MessageWidth);
                messageHash = keyHash(MessageFact, message);
            }
            bool looked = notes->facts < FactSlots / 2;
            std::uint32_t at =
                countFact(bytes, &used, notes, MessageFact, message, messageHash, messageText);
            messageFact = looked ? at : 0;
        }
        notes->messagesFound += notes->found - found;
    } else {
        countFact(bytes, &used, notes, MessageFact, message, 0, messageText, false);
    }
    notes->before[1] = notes->before[0];
    notes->before[0] = entry;
    notes->userBefore[1] = notes->userBefore[0];
    notes->userBefore[0] = userFact;
    notes->messageBefore[1] = notes->messageBefore[0];
    notes->messageBefore[0] = messageFact;
    return used - start;
}

// A fact as the sink reads it.
struct FactView {
    std::int64_t count;
    char kind; // with DeferredMark when left for the shards
    std::string_view text;
    std::size_t length; // of the whole fact
};
constexpr char DeferredMark = static_cast<char>(0x80);

FactView viewFact(const char* at) {
    FactView fact;
    std::memcpy(&fact.count, at, 8);
    fact.length = FactLengthAt + 2 + lengthAt(at + FactLengthAt);
    fact.kind = at[FactKindAt];
    std::size_t textAt = FactKeyAt + lengthAt(at + FactKeyLengthAt);
    fact.text = std::string_view(at + textAt, fact.length - textAt);
    return fact;
}

// The tally of a fact's kind (none for an undated entry's), with the text and hour it counts.
Tally* tallyOf(StatsFigures* figures, char kind, std::string_view* text, int* hour) {
    *hour = -1;
    switch (kind & ~DeferredMark) {
    case DayFact:
        *hour = static_cast<unsigned char>((*text)[10]);
        *text = text->substr(0, 10);
        return &figures->days;
    case NodeFact:
        return &figures->nodes;
    case UserFact:
        return &figures->users;
    case MessageFact:
        return &figures->messages;
    default:
        return nullptr;
    }
}

// Counts the facts of length bytes at facts, and the times of notes; a fact of a tally cut into
// shards (as a tally is once full) is marked and left for countDeferred.
void countFacts(StatsRun* run, char* facts, std::size_t length, FactNotes* notes) {
    StatsFigures* figures = &run->figures;
    if (notes->haveTimes) {
        if (!figures->haveTimes || notes->firstSeconds < figures->firstSeconds) {
            figures->firstSeconds = notes->firstSeconds;
            figures->first.assign(notes->first, TimestampLength);
        }
        if (!figures->haveTimes || notes->lastSeconds > figures->lastSeconds) {
            figures->lastSeconds = notes->lastSeconds;
            figures->last.assign(notes->last, TimestampLength);
        }
        figures->haveTimes = true;
    }
    bool deferred = false;
    for (char* at = facts; at < facts + length;) {
        FactView fact = viewFact(at);
        std::string_view text = fact.text;
        int hour;
        Tally* tally = tallyOf(figures, fact.kind, &text, &hour);
        if (fact.kind == DayFact && hour < 24) figures->hours[hour] += fact.count;
        // Every entry has one station: the entries are counted here.
        if (fact.kind == NodeFact) figures->entries += fact.count;
        if (fact.kind == UndatedFact) figures->undated += fact.count;
        if (tally != nullptr) {
            if (tally->size == tally->capacity) shardTally(tally);
            if (tally->shards > 0) {
                at[FactKindAt] = static_cast<char>(fact.kind | DeferredMark);
                deferred = true;
            } else {
                addToTally(tally, text, hour, fact.count);
            }
        }
        at += fact.length;
    }
    notes->deferred = deferred;
    if (deferred) notes->batch = run->batches++;
}

// The facts of an entry are at most four (its day, station, user and message): a part's facts
// left for the shards have room in the notes' slots, which the sink no longer needs, for the
// offsets of the facts of each shard in turn.
constexpr std::size_t MostFactsOfAnEntry = 4;
static_assert(MostFactsOfAnEntry * PartEntries * sizeof(std::uint32_t) <= sizeof(FactNotes::slots));

// Counts the facts the sink left in buffer for the shards, a shard at a time, each after the
// batch before: on the worker's thread, beside the other workers' shards.
int countDeferred(void* context, const OrderedBuffer* buffer) {
    auto* run = static_cast<StatsRun*>(context);
    auto* notes = static_cast<FactNotes*>(buffer->notes);
    if (buffer->noted == 0 || !notes->deferred) return 0;
    char* facts = buffer->bytes;
    char* end = facts + buffer->used;
    // The hash a fact is counted by takes the place of its key's, which the sink no longer
    // needs; the facts' offsets are then put in order of their shards.
    std::size_t from[TallyShards + 1] = {};
    for (char* at = facts; at < end;) {
        FactView fact = viewFact(at);
        if ((fact.kind & DeferredMark) != 0) {
            int hour;
            std::string_view text = fact.text;
            const Tally* tally = tallyOf(&run->figures, fact.kind, &text, &hour);
            std::uint64_t hash = tallyHash(tally, text);
            std::memcpy(at + FactHashAt, &hash, 8);
            ++from[tallyShardOf(hash) + 1];
        }
        at += fact.length;
    }
    for (std::size_t shard = 0; shard < TallyShards; ++shard)
        from[shard + 1] += from[shard];
    auto* order = reinterpret_cast<std::uint32_t*>(notes->slots);
    std::size_t placed[TallyShards];
    std::memcpy(placed, from, sizeof placed);
    for (char* at = facts; at < end;) {
        FactView fact = viewFact(at);
        if ((fact.kind & DeferredMark) != 0) {
            std::uint64_t hash;
            std::memcpy(&hash, at + FactHashAt, 8);
            order[placed[tallyShardOf(hash)]++] = static_cast<std::uint32_t>(at - facts);
        }
        at += fact.length;
    }
    for (std::size_t k = 0; k < TallyShards; ++k) {
        std::size_t shard = (static_cast<std::size_t>(notes->batch) + k) % TallyShards;
        {
            std::unique_lock<std::mutex> hold(run->shardLock);
            while (run->shardNext[shard] != notes->batch)
                run->shardDone[shard].wait(hold);
        }
        for (std::size_t i = from[shard]; i < from[shard + 1]; ++i) {
            const char* at = facts + order[i];
            FactView fact = viewFact(at);
            std::uint64_t hash;
            std::memcpy(&hash, at + FactHashAt, 8);
            int hour;
            std::string_view text = fact.text;
            Tally* tally = tallyOf(&run->figures, fact.kind, &text, &hour);
            addToShard(tally, text, hash, hour, fact.count);
        }
        {
            std::lock_guard<std::mutex> hold(run->shardLock);
            run->shardNext[shard] = notes->batch + 1;
        }
        run->shardDone[shard].notify_all();
    }
    return 0;
}

// The walk's former: the facts of the sound entries the filter takes, up to a buffer too full
// for one more fact.
int formFacts(void* context, const unsigned char* entries, std::int64_t count,
              std::int64_t /*offset*/, OrderedBuffer* buffer, std::int64_t* dealt) {
    const auto* run = static_cast<const StatsRun*>(context);
    auto* notes = static_cast<FactNotes*>(buffer->notes);
    if (buffer->noted == 0) {
        clearNotes(notes);
        buffer->noted = 1;
    }
    std::size_t used = buffer->used;
    // The entries before these may be gone.
    notes->userBefore[0] = notes->userBefore[1] = 0;
    notes->messageBefore[0] = notes->messageBefore[1] = 0;
    std::int64_t k = 0;
    for (; k < count && buffer->size - used >= MaxFactLength; ++k) {
        const unsigned char* entry = entries + k * EntrySize;
        if (filterTakesEntry(&run->filter, &run->key, entry))
            used += countIntoFacts(&run->key, entry, buffer->bytes, used, notes);
    }
    buffer->used = used;
    *dealt = k;
    return 0;
}

int countSink(void* context, const OrderedBuffer* buffer) {
    auto* run = static_cast<StatsRun*>(context);
    if (buffer->noted != 0)
        countFacts(run, buffer->bytes, buffer->used, static_cast<FactNotes*>(buffer->notes));
    return 0;
}

// Damage is named and counted, and passed: an entry damaged within says nothing true of who did
// what.
WalkStep countDamage(void* context, const ScanDamage* damage, const unsigned char* entry,
                     std::int64_t /*at*/) {
    auto* run = static_cast<StatsRun*>(context);
    complainOfDamage(run->path, damage, false);
    run->figures.damaged +=
        entry != nullptr ? 1 : (damage->next - damage->at + EntrySize - 1) / EntrySize;
    return WalkStep::pass;
}

// How stats cuts its walks: more workers than the translators', since counting is light work
// beside the reading.
constexpr OrderedShape StatsShape = {PartEntries,  SliceEntries,    FactsRoom, sizeof(FactNotes),
                                     StatsThreads, 2 * PartEntries, 0};

// Counts one log; answers StatusOk or the status to end with.
int countLog(StatsRun* run, const char* path) {
    LogScan scan;
    if (!openNamedLog(&scan, path)) return StatusUnreadable;
    run->path = isStandardInputPath(path) ? StandardInputName : path;
    if (!keyFitsOrComplain(scan.file, run->path)) {
        closeScan(&scan);
        dropStandardInputCopy();
        return StatusKey;
    }
    EntryWalk walk = {&scan,     -1,  false,       StatsShape,   formFacts,
                      countSink, run, countDamage, countDeferred};
    WalkResult walked = walkEntries(&walk);
    int status = StatusOk;
    if (walked.end == WalkEnd::failed) {
        if (walked.error == osError.noMemory)
            complain(ProgramName, "out of memory");
        else
            complainOfError(run->path, walked.error);
        status = StatusUnreadable;
    }
    if (complainOfCompression(run->path, &scan)) status = worseStatus(status, StatusWrongVersion);
    closeScan(&scan);
    dropStandardInputCopy();
    return status;
}

bool parseTop(const char* text, std::size_t* top) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 100000) return false;
    *top = static_cast<std::size_t>(value);
    return true;
}

bool localeIsUtf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = platform.setting(name);
        if (value == nullptr || *value == '\0') continue;
        return std::strstr(value, "UTF-8") != nullptr || std::strstr(value, "utf8") != nullptr ||
               std::strstr(value, "UTF8") != nullptr || std::strstr(value, "utf-8") != nullptr;
    }
    return false;
}

std::size_t terminalWidth() {
    const char* columns = platform.setting("COLUMNS");
    if (columns != nullptr) {
        char* end = nullptr;
        long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value >= 20 && value <= 1000)
            return static_cast<std::size_t>(value);
    }
    return 80;
}

enum class StatsFormat { text, json, html };

// What stats' own options go into; the filter's go into the run's filter.
struct StatsChoice {
    StatsRun* run;
    StatsView* view;
    StatsFormat format;
    const char* output;
    bool fixed; // -F: every --grep is fixed text
    bool asciiAsked;
    bool noPager;
};

OptionTake takeStatsOption(void* context, int option, const char* argument) {
    auto* choice = static_cast<StatsChoice*>(context);
    switch (option) {
    case 'F':
        choice->fixed = true;
        return OptionTake::taken;
    case 'v':
        choice->run->filter.invert = true;
        return OptionTake::taken;
    case 'o': {
        static constexpr WordChoice<StatsFormat> Formats[] = {
            {"text", StatsFormat::text}, {"json", StatsFormat::json}, {"html", StatsFormat::html}};
        return chooseWord(argument, Formats, &choice->format)
                   ? OptionTake::taken
                   : refuseArgument(argument, "unknown format (text, json or html)");
    }
    case 'O':
        // As "-" names standard input among the logs, it names standard output here.
        choice->output = std::strcmp(argument, "-") == 0 ? nullptr : argument;
        return OptionTake::taken;
    case 'b': {
        static constexpr WordChoice<StatsTable> Tables[] = {{"day", StatsTable::day},
                                                            {"hour", StatsTable::hour},
                                                            {"user", StatsTable::user},
                                                            {"node", StatsTable::node},
                                                            {"message", StatsTable::message}};
        return chooseWord(argument, Tables, &choice->view->only)
                   ? OptionTake::taken
                   : refuseArgument(argument, "unknown table (day, hour, user, node or message)");
    }
    case 't':
        if (!parseTop(argument, &choice->view->top))
            return refuseArgument(argument, "not a number of rows from 1 to 100000");
        return OptionTake::taken;
    case AsciiOption:
        choice->view->ascii = true;
        choice->view->asciiText = true;
        choice->asciiAsked = true;
        return OptionTake::taken;
    case NoPagerOption:
        choice->noPager = true;
        return OptionTake::taken;
    default:
        return OptionTake::unknown;
    }
}

// The --grep texts are readied before the logs are looked at, so that a wrong one is named
// first.
int prepareStatsGreps(void* context) {
    auto* choice = static_cast<StatsChoice*>(context);
    ShowFilter* filter = &choice->run->filter;
    if (filter->invert && filter->grepCount == 0)
        return refuseCommandLine("stats", "stats: --invert-match needs a --grep");
    return prepareGreps(filter, choice->fixed) ? StatusOk : StatusUsage;
}

constexpr struct option StatsOwnRows[] = {
    {"format", required_argument, nullptr, 'o'},
    {"output", required_argument, nullptr, 'O'},
    {"invert-match", no_argument, nullptr, 'v'},
    {"by", required_argument, nullptr, 'b'},
    {"top", required_argument, nullptr, 't'},
    {"ascii", no_argument, nullptr, AsciiOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"no-pager", no_argument, nullptr, NoPagerOption},
};
constexpr auto StatsOptionRows = joinOptions(FilterOptionRows, StatsOwnRows);
constexpr auto StatsShortOptions = joinTexts(FilterShortOptions, "vo:hV");
constexpr CommandLine StatsLine = {.name = "stats",
                                   .usage = StatsUsage.text,
                                   .shortOptions = StatsShortOptions.text,
                                   .longOptions = StatsOptionRows.data(),
                                   .take = takeStatsOption,
                                   .takesFilter = true,
                                   .optionsTaken = prepareStatsGreps};

int runStats(StatsRun* run, int argc, char** argv) {
    bool utf8 = localeIsUtf8();
    StatsView view{StatsTable::all, 10, terminalWidth(), !utf8, !utf8, true, &run->filter};
    StatsChoice choice{run, &view, StatsFormat::text, nullptr, false, false, false};
    ParsedLine parsed{};
    if (parseCommandLine(&StatsLine, argc, argv, &choice, &run->filter, &parsed) ==
        OptionsEnd::ended)
        return parsed.status;
    const char* output = choice.output;
    StatsFormat format = choice.format;
    int inputs = 0; // logs given as -
    for (int i = 0; i < parsed.logCount; ++i)
        if (isStandardInputPath(parsed.logs[i])) ++inputs;
    if (inputs > 1)
        return refuseCommandLine("stats", "stats: standard input (-) can be read once only");
    if (outputIsALog(output, parsed.logs, parsed.logCount)) return StatusUsage;
    if (!loadKeyOrComplain()) return StatusKey;
    if (!loadCodePageOrComplain()) return StatusUsage;
    makeKeyStream(cipherKey(), &run->key);
    StatsFigures* figures = &run->figures;
    // Every table's memory is had before the first entry is counted, so that counting never
    // runs short of it part-way; the workers take what is left.
    figures->first.reserve(TimestampLength);
    figures->last.reserve(TimestampLength);
    if (!startTally(&figures->days, StatsDayCapacity, DayLength, true) ||
        !startTally(&figures->users, StatsTextCapacity, 3 * LoginNameWidth + 3, false) ||
        !startTally(&figures->nodes, StatsTextCapacity, 3 * NodeAddressWidth + 3, false) ||
        !startTally(&figures->messages, StatsTextCapacity, MaxFieldUtf8Length, false)) {
        complain(ProgramName, "out of memory");
        return StatusUnreadable;
    }
    bool inflationCut = false;
    for (int i = 0; i < parsed.logCount; ++i) {
        // As grep names standard input among files.
        figures->logs.emplace_back(isStandardInputPath(parsed.logs[i]) ? "(standard input)"
                                                                       : parsed.logs[i]);
        // A compressed log whose inflation ended early has its entries before counted, as
        // damage has: the figures are still written, and the status tells.
        int status = countLog(run, parsed.logs[i]);
        if (status == StatusWrongVersion)
            inflationCut = true;
        else if (status != StatusOk)
            return status;
    }
    // A console that takes wide characters (Windows) shows every letter whatever the locale,
    // and the bars where its code page has their blocks, but orders no text by its direction;
    // --ascii still asks for neither.
    if (output == nullptr && !choice.asciiAsked) {
        OsConsoleShows shows = platform.consoleShows(1);
        if (shows != OsConsoleShows::notConsole) {
            view.asciiText = false;
            view.ascii = shows != OsConsoleShows::lettersAndBlocks;
            view.isolates = false;
        }
    }
    if (output == nullptr) startPaging(!choice.noPager);
    StatsOut out;
    bool written = startStatsOut(&out, output);
    if (written)
        written = format == StatsFormat::json   ? formStatsJson(figures, &view, &out)
                  : format == StatsFormat::html ? formStatsHtml(figures, &view, &out)
                                                : formStatsText(figures, &view, &out);
    bool ended = endStatsOut(&out, !written);
    // A pager that was quit ends the run quietly; one that could not be run is named.
    if (out.readerGone && finishPaging(StatusOk) == StatusOk) platform.endReaderGone();
    if (!ended || !written) return StatusOutput;
    return figures->damaged > 0 || inflationCut ? StatusWrongVersion : StatusOk;
}

} // namespace

int statsCommand(int argc, char** argv) {
    // Counting has all its memory before it starts; what the command line and the views ask
    // of the standard library may still be refused, which ends the run with a clear word.
    try {
        auto* run = new StatsRun{};
        const std::size_t room = static_cast<std::size_t>(argc) + 1;
        std::vector<const char*> users(room);
        std::vector<NodeAddressText> nodes(room);
        std::vector<ShowFilter::Grep> greps(room);
        run->filter.users = users.data();
        run->filter.nodes = nodes.data();
        run->filter.greps = greps.data();
        int status = runStats(run, argc, argv);
        releaseGreps(&run->filter);
        for (Tally* tally :
             {&run->figures.days, &run->figures.users, &run->figures.nodes, &run->figures.messages})
            endTally(tally);
        delete run;
        return status;
    } catch (const std::bad_alloc&) {
        complain(ProgramName, "out of memory");
        return StatusUnreadable;
    }
}
