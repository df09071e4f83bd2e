// The one walk over a log's entries, in-process: logs clean and damaged (at a part's boundary,
// every entry, a torn last entry, one entry, fewer entries than a part) walked by a former and a
// sink that record each entry they are handed and an onDamage that records each record, on small
// parts so that several threads share a log of a few dozen entries. What is recorded must be each
// entry once, in the log's order, with each damage between the entries it lies between; a walk
// stopped by its sink, by its onDamage or by a read that fails ends where it says; a follower's
// walk stops at its limit and waits at damage that is still open.
#include "walk.h"

#include "platform.h"
#include "stopsignal.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testkit::handEntry;
using testkit::writeFile;

constexpr std::int64_t Size = 331;

// What the walk handed over, in the order the sink and onDamage were called.
struct Record {
    std::string events;  // "E<offset> " for each entry formed, "D<at>-<next>:<kind> " each damage
    int sinkCalls = 0;   // the sink's calls so far
    int stopSinkAt = -1; // the sink's call that answers a stop code (7)
    bool stopAtDamage = false;
    bool signalAtFirst = false; // the sink notes a stop signal at its first call
    bool cutBehind = false;     // the sink cuts the log to cutTo bytes at its first call
    std::string cutPath;
    std::int64_t cutTo = 0;
    std::mutex formers; // the formers run on several threads: only to count them
    int formerCalls = 0;
};

// The former: the offset of each entry as 8 bytes, up to a full buffer.
int recordForm(void* context, const unsigned char* entries, std::int64_t count, std::int64_t offset,
               OrderedBuffer* buffer, std::int64_t* dealt) {
    auto* record = static_cast<Record*>(context);
    {
        std::lock_guard<std::mutex> hold(record->formers);
        ++record->formerCalls;
    }
    std::int64_t k = 0;
    for (; k < count && buffer->size - buffer->used >= 8; ++k) {
        (void)entries;
        std::int64_t at = offset + k * Size;
        std::memcpy(buffer->bytes + buffer->used, &at, 8);
        buffer->used += 8;
    }
    *dealt = k;
    return 0;
}

int recordSink(void* context, const OrderedBuffer* buffer) {
    auto* record = static_cast<Record*>(context);
    for (std::size_t i = 0; i + 8 <= buffer->used; i += 8) {
        std::int64_t at;
        std::memcpy(&at, buffer->bytes + i, 8);
        record->events += "E" + std::to_string(at) + " ";
    }
    if (record->signalAtFirst && record->sinkCalls == 0) noteStopSignal(SIGTERM);
    if (record->cutBehind && record->sinkCalls == 0) {
        EXPECT_EQ(::truncate(record->cutPath.c_str(), record->cutTo), 0);
    }
    return record->sinkCalls++ == record->stopSinkAt ? 7 : 0;
}

const char* kindName(DamageKind kind) {
    switch (kind) {
    case DamageKind::wrongVersion:
        return "wrongVersion";
    case DamageKind::cutEntry:
        return "cutEntry";
    case DamageKind::zeros:
        return "zeros";
    case DamageKind::foreign:
        return "foreign";
    case DamageKind::zeroLoginName:
        return "zeroLoginName";
    case DamageKind::zeroMessage:
        return "zeroMessage";
    case DamageKind::zeroFields:
        return "zeroFields";
    case DamageKind::tornEntry:
        return "tornEntry";
    }
    return "?";
}

WalkStep recordDamage(void* context, const ScanDamage* damage, const unsigned char* entry,
                      std::int64_t at) {
    auto* record = static_cast<Record*>(context);
    EXPECT_EQ(at, damage->at);
    // The entry's bytes come with damage within an entry and the torn last one only.
    bool within = damage->kind >= DamageKind::zeroLoginName;
    EXPECT_EQ(entry != nullptr, within) << kindName(damage->kind);
    record->events += "D" + std::to_string(damage->at) + "-" + std::to_string(damage->next) + ":" +
                      kindName(damage->kind) + " ";
    return record->stopAtDamage ? WalkStep::stop : WalkStep::take;
}

// Small parts, so that a log of a few dozen entries is cut into many and worked by several
// threads: 4 entries a part, 2 a slice, room for 3 entries' bytes, 4 threads from 8 entries.
OrderedShape smallShape() {
    return {.partEntries = 4,
            .sliceEntries = 2,
            .room = 24,
            .notesRoom = 0,
            .maxThreads = 4,
            .parallelFrom = 8,
            .stopCode = 0};
}

class WalkTest : public testkit::TempDirTest {
  protected:
    // Walks the log at name from offset start, limit as a follower's or -1.
    WalkResult walk(const std::string& name, Record* record, std::int64_t start = 0,
                    std::int64_t limit = -1, bool waitAtEnd = false, int stopCode = 0) {
        LogScan scan{};
        OpenRefusal refused{};
        EXPECT_TRUE(openScan(&scan, path(name).c_str(), &refused));
        skipTo(&scan, start);
        EntryWalk walk{};
        walk.scan = &scan;
        walk.limit = limit;
        walk.waitAtEnd = waitAtEnd;
        walk.shape = smallShape();
        walk.shape.stopCode = stopCode;
        walk.form = recordForm;
        walk.sink = recordSink;
        walk.context = record;
        walk.onDamage = recordDamage;
        WalkResult result = walkEntries(&walk);
        EXPECT_EQ(scan.offset, result.offset);
        closeScan(&scan);
        return result;
    }
};

std::string sound(int i) {
    return handEntry({.second = static_cast<std::uint16_t>(i % 60),
                      .message = "entry number " + std::to_string(i)});
}
std::string wrongVersion() {
    return handEntry({.version = 99, .message = "an entry of another version"});
}
std::string zeroMessage() {
    std::string entry = sound(0);
    std::memset(entry.data() + MessageOffset, 0, MessageWidth);
    return entry;
}

// The events of the sound entries at the offsets of entries first to last, one after another.
std::string entriesFrom(int first, int last) {
    std::string events;
    for (int i = first; i <= last; ++i)
        events += "E" + std::to_string(i * Size) + " ";
    return events;
}
std::string damageAt(std::int64_t at, std::int64_t next, const char* kind) {
    return "D" + std::to_string(at) + "-" + std::to_string(next) + ":" + kind + " ";
}

TEST_F(WalkTest, HandsEachEntryOnceInOrderAndEachDamageBetweenItsEntries) {
    struct Case {
        const char* name;
        std::vector<std::string> entries; // the log, entry by entry (a torn one shorter)
        std::string expected;
    };
    std::vector<std::string> clean;
    clean.reserve(38);
    for (int i = 0; i < 37; ++i)
        clean.push_back(sound(i));
    // Damage as the first entry of the third part, and within the last entry of the fourth.
    std::vector<std::string> atBoundary = clean;
    atBoundary[8] = wrongVersion();
    atBoundary[15] = zeroMessage();
    // Damage every entry: wrong versions and entries damaged within, taken turn about.
    std::vector<std::string> everyEntry;
    everyEntry.reserve(12);
    for (int i = 0; i < 12; ++i)
        everyEntry.push_back(i % 3 == 2 ? sound(i) : i % 3 == 0 ? wrongVersion() : zeroMessage());
    std::string everyExpected;
    for (int i = 0; i < 12; ++i) {
        std::int64_t at = i * Size;
        if (i % 3 == 0) everyExpected += damageAt(at, at + Size, "wrongVersion");
        if (i % 3 == 1) everyExpected += damageAt(at, at + Size, "zeroMessage");
        if (i % 3 != 0) everyExpected += "E" + std::to_string(at) + " ";
    }
    // Damage near the start, read in the calling thread's slice, then a sound stretch long enough
    // for the runner, then damage again, which the runner meets.
    std::vector<std::string> backToRunner = clean;
    backToRunner[2] = wrongVersion();
    backToRunner[30] = wrongVersion();
    // Foreign bytes out of step between entries, within a slice: the walk goes on in step with
    // the entries behind them.
    std::vector<std::string> outOfStep = {sound(0), sound(1), std::string(50, '\xEE'),
                                          sound(2), sound(3), sound(4)};
    std::vector<std::string> torn = clean;
    torn.push_back(sound(37).substr(0, 200));
    std::vector<std::string> tornAlone = {sound(0).substr(0, 100)};
    const std::vector<Case> cases = {
        {"clean", clean, entriesFrom(0, 36)},
        {"at a part's boundary", atBoundary,
         entriesFrom(0, 7) + damageAt(8 * Size, 9 * Size, "wrongVersion") + entriesFrom(9, 14) +
             damageAt(15 * Size, 16 * Size, "zeroMessage") + entriesFrom(15, 36)},
        {"damage every entry", everyEntry, everyExpected},
        {"damage, a long sound stretch, damage", backToRunner,
         entriesFrom(0, 1) + damageAt(2 * Size, 3 * Size, "wrongVersion") + entriesFrom(3, 29) +
             damageAt(30 * Size, 31 * Size, "wrongVersion") + entriesFrom(31, 36)},
        {"foreign bytes out of step", outOfStep,
         entriesFrom(0, 1) + damageAt(2 * Size, 2 * Size + 50, "foreign") + "E712 E1043 E1374 "},
        {"a torn last entry", torn,
         entriesFrom(0, 36) + damageAt(37 * Size, 37 * Size + 200, "tornEntry") +
             entriesFrom(37, 37)},
        {"one entry", {sound(0)}, entriesFrom(0, 0)},
        {"a torn entry alone", tornAlone, damageAt(0, 100, "tornEntry") + entriesFrom(0, 0)},
        {"fewer entries than a part", {sound(0), sound(1), sound(2)}, entriesFrom(0, 2)},
        {"no entry", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        for (const std::string& entry : c.entries)
            bytes += entry;
        writeFile(path("log"), bytes);
        Record record;
        WalkResult result = walk("log", &record);
        EXPECT_EQ(result.end, WalkEnd::end);
        EXPECT_EQ(result.offset, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(record.events, c.expected);
    }
}

TEST_F(WalkTest, BeginsWhereTheScanStands) {
    std::string bytes;
    for (int i = 0; i < 20; ++i)
        bytes += sound(i);
    writeFile(path("log"), bytes);
    Record record;
    WalkResult result = walk("log", &record, 13 * Size);
    EXPECT_EQ(result.end, WalkEnd::end);
    EXPECT_EQ(record.events, entriesFrom(13, 19));
}

TEST_F(WalkTest, AStopEndsTheWalkWhereItSays) {
    std::string bytes;
    for (int i = 0; i < 30; ++i)
        bytes += i == 20 ? wrongVersion() : sound(i);
    writeFile(path("log"), bytes);
    {
        SCOPED_TRACE("the sink's third call answers a stop code");
        Record record;
        record.stopSinkAt = 2;
        WalkResult result = walk("log", &record);
        EXPECT_EQ(result.end, WalkEnd::stopped);
        EXPECT_EQ(result.stop, 7);
        // The walk's first entries are read alone, a slice of two at a time and each slice to
        // the sink: 0-1, 2-3 and 4-5, and the walk stands behind them.
        EXPECT_EQ(record.events, entriesFrom(0, 5));
        EXPECT_EQ(result.offset, 6 * Size);
    }
    {
        SCOPED_TRACE("onDamage stops it");
        Record record;
        record.stopAtDamage = true;
        WalkResult result = walk("log", &record);
        EXPECT_EQ(result.end, WalkEnd::stopped);
        EXPECT_EQ(result.stop, 0);
        EXPECT_EQ(record.events,
                  entriesFrom(0, 19) + damageAt(20 * Size, 21 * Size, "wrongVersion"));
        EXPECT_EQ(result.offset, 20 * Size);
    }
    {
        // The stop signal is looked at before each slice: the walk ends on whole entries, none
        // handed twice or out of order, the stop code its own. (Last of the stops: the signal
        // stays noted for the process, and only a walk with a stop code looks at it.)
        SCOPED_TRACE("a stop signal");
        Record record;
        record.signalAtFirst = true;
        WalkResult result = walk("log", &record, 0, -1, false, 9);
        EXPECT_EQ(result.end, WalkEnd::stopped);
        EXPECT_EQ(result.stop, 9);
        int handed = static_cast<int>(result.offset / Size);
        EXPECT_LT(handed, 20);
        EXPECT_EQ(record.events, entriesFrom(0, handed - 1));
    }
    writeFile(path("log"), sound(0) + zeroMessage() + sound(2));
    {
        SCOPED_TRACE("the sink stops at an entry formed alone");
        Record record;
        record.stopSinkAt = 1;
        WalkResult result = walk("log", &record);
        EXPECT_EQ(result.end, WalkEnd::stopped);
        EXPECT_EQ(result.stop, 7);
        EXPECT_EQ(record.events, "E0 " + damageAt(Size, 2 * Size, "zeroMessage") + "E331 ");
        EXPECT_EQ(result.offset, 2 * Size);
    }
}

TEST_F(WalkTest, ALogCutUnderTheWalkEndsItOnWholeEntriesHandedOnce) {
    std::string bytes;
    for (int i = 0; i < 40; ++i)
        bytes += sound(i);
    writeFile(path("log"), bytes);
    Record record;
    record.cutBehind = true;
    record.cutPath = path("log");
    record.cutTo = 10 * Size + 100;
    WalkResult result = walk("log", &record);
    EXPECT_EQ(result.end, WalkEnd::end);
    // What the workers had read before the cut may go out; after it the walk reads on to the
    // log's end as it is now: every entry once, in order, and nothing behind what it handed.
    int handed = static_cast<int>(result.offset / Size);
    ASSERT_GE(handed, 3);
    std::string expected = entriesFrom(0, handed - 1);
    if (result.offset % Size != 0) {
        expected = entriesFrom(0, 9) + damageAt(10 * Size, 10 * Size + 100, "tornEntry") +
                   entriesFrom(10, 10);
        EXPECT_EQ(result.offset, 10 * Size + 100);
    }
    EXPECT_EQ(record.events, expected);
}

TEST_F(WalkTest, AFollowersWalkStopsAtItsLimitAndWaitsAtOpenDamage) {
    std::string bytes;
    for (int i = 0; i < 12; ++i)
        bytes += sound(i);
    std::string tail = sound(12).substr(0, 150); // a writer in the middle of an entry
    writeFile(path("log"), bytes + tail);
    {
        SCOPED_TRACE("whole entries below the limit only");
        Record record;
        WalkResult result = walk("log", &record, 0, 10 * Size + 20, true);
        EXPECT_EQ(result.end, WalkEnd::end);
        EXPECT_EQ(record.events, entriesFrom(0, 9));
        EXPECT_EQ(result.offset, 10 * Size);
    }
    {
        SCOPED_TRACE("the piece of an entry behind the limit is not read");
        Record record;
        WalkResult result = walk("log", &record, 4 * Size, 12 * Size + 150, true);
        EXPECT_EQ(result.end, WalkEnd::end);
        EXPECT_EQ(record.events, entriesFrom(4, 11));
        EXPECT_EQ(result.offset, 12 * Size);
    }
    // Foreign bytes that no entry ends yet: open, the walk at their start; once an entry
    // follows them, damage named and passed.
    std::string foreign(Size + 40, 'x');
    writeFile(path("log"), bytes + foreign);
    {
        SCOPED_TRACE("open damage");
        Record record;
        std::int64_t limit = 12 * Size + static_cast<std::int64_t>(foreign.size());
        WalkResult result = walk("log", &record, 0, limit, true);
        EXPECT_EQ(result.end, WalkEnd::open);
        EXPECT_EQ(record.events, entriesFrom(0, 11));
        EXPECT_EQ(result.offset, 12 * Size);
    }
    writeFile(path("log"), bytes + foreign + sound(13));
    {
        SCOPED_TRACE("the damage ended by an entry");
        Record record;
        std::int64_t after = 12 * Size + static_cast<std::int64_t>(foreign.size());
        WalkResult result = walk("log", &record, 12 * Size, after + Size, true);
        EXPECT_EQ(result.end, WalkEnd::end);
        EXPECT_EQ(record.events,
                  damageAt(12 * Size, after, "foreign") + "E" + std::to_string(after) + " ");
        EXPECT_EQ(result.offset, after + Size);
    }
}

// Reads that begin beyond the given offset fail.
std::int64_t failBeyond = -1;
std::int64_t failingRead(OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
    if (failBeyond >= 0 && offset > failBeyond) return -osError.io;
    return nativePlatform.readAt(file, buffer, count, offset);
}

TEST_F(WalkTest, AFailedReadEndsTheWalkWithItsErrorAfterTheEntriesBeforeIt) {
    std::string bytes;
    for (int i = 0; i < 30; ++i)
        bytes += i == 25 ? wrongVersion() : sound(i);
    writeFile(path("log"), bytes);
    struct Case {
        const char* name;
        std::int64_t failBeyond;
        int handed; // the entries handed over before the failed read
    };
    const Case cases[] = {
        // The second part's first slice fails: the first part's entries go out, no more.
        {"a read of the runner", 3 * Size, 4},
        // The damaged entry is read whole; the search for where entries go on fails.
        {"a read of the close look at damage", 25 * Size, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        failBeyond = c.failBeyond;
        platform.readAt = failingRead;
        WalkResult result = walk("log", &record);
        platform.readAt = nativePlatform.readAt;
        failBeyond = -1;
        EXPECT_EQ(result.end, WalkEnd::failed);
        EXPECT_EQ(result.error, osError.io);
        EXPECT_EQ(record.events, entriesFrom(0, c.handed - 1));
        EXPECT_EQ(result.offset, c.handed * Size);
    }
}

} // namespace
