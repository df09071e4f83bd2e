// The ordered runner: whatever the cut into parts, slices, buffers and threads, the sink gets the
// bytes of a single pass over the entries, one call at a time, and afterTurn each buffer it took; a
// stop code, a failed sink, a stop signal, a failed read and a log shorter than the run all end it
// after whole entries only; and short memory or threads leave fewer workers, or none, with the same
// bytes.
#include "ordered.h"

#include "child_main.h"
#include "logrecord.h"
#include "platform_fixture.h"
#include "stopsignal.h"
#include "testkit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testkit::readFile;
using testkit::writeFile;

constexpr std::size_t MaxFormed = 40;
constexpr int StopHere = 7;   // the former's code at an entry marked 'X'
constexpr int SinkFailed = 9; // the sink's code when it fails
constexpr int Stopped = 11;   // the run's code for a stop signal

// Entry i of a test log: 'E' (or 'X', where the former stops), then its number.
std::string entry(int i, char mark = 'E') {
    std::string bytes(LogRecordSize, '.');
    bytes[0] = mark;
    std::string number = std::to_string(i);
    bytes.replace(1, number.size(), number);
    return bytes;
}

std::string entries(int from, int count) {
    std::string log;
    for (int i = from; i < from + count; ++i)
        log += entry(i);
    return log;
}

// The line of an entry: its number, as many '+' as it is over a multiple of 5, and its offset.
std::string lineOf(const unsigned char* bytes, std::int64_t offset) {
    std::string number(reinterpret_cast<const char*>(bytes) + 1, 8);
    number.resize(number.find('.'));
    int extra = std::stoi(number) % 5;
    return number + std::string(static_cast<std::size_t>(extra), '+') + "@" +
           std::to_string(offset) + "\n";
}

std::string linesOf(const std::string& log, std::int64_t from, std::int64_t count) {
    std::string lines;
    for (std::int64_t i = from; i < from + count; ++i)
        lines += lineOf(reinterpret_cast<const unsigned char*>(log.data()) + i * EntrySize,
                        i * EntrySize);
    return lines;
}

// What the test's former and sink share: the sink's bytes, how it was called, and what it does.
struct Collected {
    std::string bytes;
    int sinkCalls = 0;
    int failAtCall = -1;   // the sink call that fails, or -1
    int stopAtCall = -1;   // the sink call after which a stop signal is noted, or -1
    int appendAtCall = -1; // the sink call after which entries are appended to the log
    std::string appendTo;  // the log they are appended to
    std::atomic<int> inSink{0};
    bool overlapped = false; // two sink calls ran at once
    std::mutex afterLock;
    std::string after; // the bytes of the buffers handed to afterTurn, in the order they came
};

int formTestLines(void*, const unsigned char* entries, std::int64_t count, std::int64_t offset,
                  OrderedBuffer* buffer, std::int64_t* dealt) {
    std::int64_t k = 0;
    int stop = 0;
    for (; k < count; ++k) {
        const unsigned char* bytes = entries + k * EntrySize;
        if (bytes[0] == 'X') {
            stop = StopHere;
            break;
        }
        if (buffer->size - buffer->used < MaxFormed) break;
        std::string line = lineOf(bytes, offset + k * EntrySize);
        std::memcpy(buffer->bytes + buffer->used, line.data(), line.size());
        buffer->used += line.size();
        ++buffer->noted;
    }
    *dealt = k;
    return stop;
}

int collect(void* context, const OrderedBuffer* buffer) {
    auto* collected = static_cast<Collected*>(context);
    if (collected->inSink.fetch_add(1) != 0) collected->overlapped = true;
    int call = collected->sinkCalls++;
    int answer = 0;
    if (call == collected->failAtCall) {
        answer = SinkFailed;
    } else {
        collected->bytes.append(buffer->bytes, buffer->used);
        if (call == collected->stopAtCall) noteStopSignal(15);
        if (call == collected->appendAtCall) {
            std::int64_t log = platform.open(collected->appendTo.c_str(), OsAccess::append, false);
            std::string more = entries(1000, 3);
            if (log < 0 || platform.append(log, more.data(), more.size()) !=
                               static_cast<std::int64_t>(more.size()))
                answer = SinkFailed;
            platform.close(log);
        }
    }
    collected->inSink.fetch_sub(1);
    return answer;
}

// The runner's afterTurn: keeps the buffer's bytes, which it may be handed on any worker.
int collectAfter(void* context, const OrderedBuffer* buffer) {
    auto* collected = static_cast<Collected*>(context);
    std::lock_guard<std::mutex> hold(collected->afterLock);
    collected->after.append(buffer->bytes, buffer->used);
    return 0;
}

// The lines of bytes in the order of their text, for bytes that came in no fixed order.
std::vector<std::string> sortedLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct Cut {
    std::int64_t partEntries;
    std::int64_t sliceEntries;
    std::size_t room;
    int threads;
};

// One part, many; slices of one entry and of more than a part; buffers that take one line, a
// few, and every line of a part.
constexpr Cut Cuts[] = {{1000, 128, 1 << 16, 1}, {1, 1, MaxFormed, 4},    {3, 2, 100, 3},
                        {16, 5, 1 << 12, 8},     {7, 100, MaxFormed, 16}, {50, 7, 300, 6}};

class Ordered : public sharedtest::PlatformTest {
  protected:
    // Runs the runner over the log at path("in.log"), entries from the entry first on.
    OrderedEnd run(Collected* collected, const Cut& cut, std::int64_t first, std::int64_t count,
                   const OrderedBuffer* alone = nullptr, int stopCode = 0,
                   OrderedFormer form = formTestLines, bool soundOnly = false) {
        std::int64_t input = platform.open(path("in.log").c_str(), OsAccess::readOnly, false);
        EXPECT_GE(input, 0);
        OrderedJob job = {input,
                          first * EntrySize,
                          count,
                          cut.partEntries,
                          cut.sliceEntries,
                          cut.room,
                          16,
                          cut.threads,
                          stopCode,
                          form,
                          collect,
                          collected,
                          alone,
                          soundOnly,
                          collectAfter};
        OrderedEnd end = runOrdered(&job);
        platform.close(input);
        EXPECT_FALSE(collected->overlapped);
        // Every buffer the sink took, and only those, went to afterTurn once.
        EXPECT_EQ(sortedLines(collected->after), sortedLines(collected->bytes));
        return end;
    }
};

TEST_F(Ordered, EveryCutGivesTheBytesOfOnePassInTheLogsOrder) {
    std::string log = entries(0, 203);
    writeFile(path("in.log"), log);
    for (const Cut& cut : Cuts) {
        SCOPED_TRACE(testing::Message()
                     << "part " << cut.partEntries << " slice " << cut.sliceEntries << " room "
                     << cut.room << " threads " << cut.threads);
        for (std::int64_t first : {std::int64_t{0}, std::int64_t{5}}) {
            Collected collected;
            OrderedEnd end = run(&collected, cut, first, 203 - first);
            EXPECT_EQ(collected.bytes, linesOf(log, first, 203 - first));
            EXPECT_EQ(end.stop, 0);
            EXPECT_EQ(end.readError, 0);
            EXPECT_EQ(end.done, 203 - first);
            EXPECT_GE(end.workers, 1);
        }
    }
}

TEST_F(Ordered, AStopCodeOrAFailedSinkEndsTheRunAfterWholeEntries) {
    std::string log = entries(0, 150) + entry(150, 'X') + entries(151, 60);
    writeFile(path("in.log"), log);
    for (const Cut& cut : Cuts) {
        SCOPED_TRACE(testing::Message()
                     << "part " << cut.partEntries << " threads " << cut.threads);
        Collected stopped;
        OrderedEnd end = run(&stopped, cut, 0, 211);
        EXPECT_EQ(stopped.bytes, linesOf(log, 0, 150)); // the lines before it, none after
        EXPECT_EQ(end.stop, StopHere);
        EXPECT_EQ(end.done, 150);
        if (stopped.sinkCalls < 3) continue; // the lines went in one piece

        Collected failing;
        failing.failAtCall = 2;
        end = run(&failing, cut, 0, 150);
        EXPECT_EQ(end.stop, SinkFailed);
        EXPECT_EQ(failing.sinkCalls, 3); // nothing goes to the sink after it failed
        EXPECT_EQ(linesOf(log, 0, 150).compare(0, failing.bytes.size(), failing.bytes), 0);
        EXPECT_LT(end.done, 150);
    }
}

// In a child, on one worker: a stop signal noted in the sink's second call ends the run before
// the next slice is read.
int runUntilStopSignal(int, char**) {
    Collected collected;
    collected.stopAtCall = 1;
    std::int64_t input = platform.open("in.log", OsAccess::readOnly, false);
    OrderedJob job = {input,         0,       100,        10,      10,    1 << 12, 0, 1, Stopped,
                      formTestLines, collect, &collected, nullptr, false, nullptr};
    OrderedEnd end = runOrdered(&job);
    std::string report = std::to_string(end.stop) + " " + std::to_string(end.done) + " " +
                         std::to_string(collected.sinkCalls) + "\n" + collected.bytes;
    platform.consoleWrite(report.data(), report.size());
    return 0;
}

TEST_F(Ordered, AStopSignalEndsTheRunAtAWholeSlice) {
    std::string log = entries(0, 100);
    writeFile(path("in.log"), log);
    testkit::ChildMainRun child = testkit::runMainInChild(
        runUntilStopSignal, {"ordered"}, [&](int) { ASSERT_EQ(chdir(dir.c_str()), 0); });
    ASSERT_EQ(child.exitCode, 0);
    std::string head = child.console.substr(0, child.console.find('\n') + 1);
    // The first two parts went whole to the sink; the third stopped before its first slice.
    EXPECT_EQ(head, std::to_string(Stopped) + " 20 3\n");
    EXPECT_EQ(child.console.substr(head.size()), linesOf(log, 0, 20));
}

std::atomic<int> allocationsLeft{0};
void* someAllocations(std::size_t size) {
    if (allocationsLeft.fetch_sub(1) <= 0) return nullptr;
    return nativePlatform.allocate(size);
}
std::atomic<int> threadsLeft{0};
std::int64_t someThreads(void (*run)(void*), void* argument) {
    if (threadsLeft.fetch_sub(1) <= 0) return -osError.noMemory;
    return nativePlatform.startThread(run, argument);
}

TEST_F(Ordered, ShortMemoryOrThreadsLeaveFewerWorkersOrNoneWithTheSameBytes) {
    std::string log = entries(0, 120);
    writeFile(path("in.log"), log);
    const Cut cut = {4, 2, 100, 6};
    char line[MaxFormed];
    std::uint32_t notes[16];
    const OrderedBuffer alone = {line, 0, MaxFormed, notes, 0};
    struct Case {
        const char* what;
        int allocations; // allocations that succeed
        int threads;     // threads that start
        const OrderedBuffer* alone;
        int workers;
    };
    const Case cases[] = {{"every worker", 99, 99, nullptr, 6},
                          {"memory for two workers", 2, 99, nullptr, 2},
                          {"one thread besides the caller", 99, 1, nullptr, 2},
                          {"no thread besides the caller", 99, 0, nullptr, 1},
                          {"no memory, unbuffered", 0, 99, &alone, 1},
                          {"no memory, nothing", 0, 99, nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        allocationsLeft = c.allocations;
        threadsLeft = c.threads;
        platform.allocate = someAllocations;
        platform.startThread = someThreads;
        Collected collected;
        OrderedEnd end = run(&collected, cut, 0, 120, c.alone);
        platform = nativePlatform;
        EXPECT_EQ(end.workers, c.workers);
        EXPECT_EQ(end.stop, 0);
        EXPECT_EQ(end.done, c.workers == 0 ? 0 : 120);
        EXPECT_EQ(collected.bytes, c.workers == 0 ? "" : linesOf(log, 0, 120));
        if (c.workers == 0) {
            EXPECT_EQ(collected.sinkCalls, 0);
        }
    }
}

TEST_F(Ordered, EntriesAppendedDuringTheRunAreLeftToTheNextRun) {
    std::string log = entries(0, 60);
    writeFile(path("in.log"), log);
    for (const Cut& cut : Cuts) {
        writeFile(path("in.log"), log);
        Collected collected;
        collected.appendAtCall = 0;
        collected.appendTo = path("in.log");
        OrderedEnd end = run(&collected, cut, 0, 60);
        EXPECT_EQ(collected.bytes, linesOf(log, 0, 60));
        EXPECT_EQ(end.done, 60);
        EXPECT_EQ(end.stop, 0);
        // The next run, from where this one ended, takes them.
        Collected next;
        end = run(&next, cut, 60, 3);
        EXPECT_EQ(next.bytes, linesOf(readFile(path("in.log")), 60, 3));
    }
}

std::int64_t failReadsFromEntry50(OsFile file, void* buffer, std::size_t count,
                                  std::int64_t offset) {
    if (offset + static_cast<std::int64_t>(count) > 50 * EntrySize) return -osError.io;
    return nativePlatform.readAt(file, buffer, count, offset);
}

TEST_F(Ordered, ATornTailOrAFailedReadEndsTheRunAfterTheWholeEntriesBeforeIt) {
    // The log was cut to 41 entries and a part of one after the run was planned for 80.
    std::string log = entries(0, 80);
    writeFile(path("in.log"), log.substr(0, 41 * EntrySize + 100));
    for (const Cut& cut : Cuts) {
        SCOPED_TRACE(testing::Message()
                     << "part " << cut.partEntries << " threads " << cut.threads);
        Collected torn;
        OrderedEnd end = run(&torn, cut, 0, 80);
        EXPECT_EQ(torn.bytes, linesOf(log, 0, 41));
        EXPECT_EQ(end.done, 41);
        EXPECT_EQ(end.stop, 0);
        EXPECT_EQ(end.readError, 0);
    }
    writeFile(path("in.log"), log);
    const Cut cut = {10, 5, 1 << 12, 4};
    platform.readAt = failReadsFromEntry50;
    Collected failed;
    OrderedEnd end = run(&failed, cut, 0, 80);
    EXPECT_EQ(end.readError, osError.io);
    EXPECT_EQ(end.done, 50);
    EXPECT_EQ(failed.bytes, linesOf(log, 0, 50));
}

} // namespace

namespace {

int processorsOfTest = 4;
int testProcessors() {
    return processorsOfTest;
}

} // namespace

// A job's workers: one below the shape's parallelFrom, else no more than its maxThreads, the
// machine's processors, the parts of the stretch and the runner's most, whichever is fewest.
TEST_F(Ordered, AShapesJobTakesTheFewestWorkersThatEveryBoundAllows) {
    platform.processorCount = testProcessors;
    struct Case {
        const char* what;
        std::int64_t entries, partEntries, parallelFrom;
        int maxThreads, processors;
        int threads;
    };
    const Case cases[] = {
        {"below parallelFrom", 99, 10, 100, 6, 4, 1},
        {"at parallelFrom, bound by the processors", 100, 10, 100, 6, 4, 4},
        {"bound by maxThreads", 1000, 10, 0, 3, 8, 3},
        {"bound by the parts, one cut short", 25, 10, 0, 8, 8, 3},
        {"bound by the runner's most", 1000, 1, 0, 64, 64, OrderedMaxWorkers},
        {"no part size: entries one a part", 5, 0, 0, 8, 8, 5},
        {"no processor known", 1000, 10, 0, 8, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processorsOfTest = c.processors;
        const OrderedShape shape = {c.partEntries, 7, 300, 16, c.maxThreads, c.parallelFrom, 11};
        OrderedJob job = orderedJob(&shape, 5, 3 * EntrySize, c.entries);
        EXPECT_EQ(job.threads, c.threads);
        EXPECT_EQ(job.input, 5);
        EXPECT_EQ(job.start, 3 * EntrySize);
        EXPECT_EQ(job.entries, c.entries);
        EXPECT_GE(job.partEntries, 1);
        EXPECT_EQ(job.sliceEntries, 7);
        EXPECT_EQ(job.room, 300U);
        EXPECT_EQ(job.notesRoom, 16U);
        EXPECT_EQ(job.stopCode, 11);
    }
}

namespace {

// Entry i of a sound log: its version, its number in its year word, and its text fields ended by
// zero bytes and not zeros only.
std::string soundEntry(int i) {
    std::string bytes(LogRecordSize, 'a');
    bytes[VersionOffset] = static_cast<char>(LogRecordVersion & 0xFF);
    bytes[VersionOffset + 1] = static_cast<char>(LogRecordVersion >> 8);
    bytes[YearOffset] = static_cast<char>(i & 0xFF);
    bytes[YearOffset + 1] = static_cast<char>(i >> 8);
    bytes[NodeAddressEnd] = bytes[LoginNameEnd] = bytes[MessageEnd] = '\0';
    return bytes;
}

std::atomic<bool> formedUnsound{false};

// A line of each entry's number; notes whether it was handed an entry that is not sound.
int formSoundLines(void*, const unsigned char* entries, std::int64_t count, std::int64_t,
                   OrderedBuffer* buffer, std::int64_t* dealt) {
    std::int64_t k = 0;
    for (; k < count && buffer->size - buffer->used >= MaxFormed; ++k) {
        const unsigned char* bytes = entries + k * EntrySize;
        if (!isSoundEntry(bytes)) formedUnsound = true;
        std::string line = std::to_string(wordAt(bytes, YearOffset)) + "\n";
        std::memcpy(buffer->bytes + buffer->used, line.data(), line.size());
        buffer->used += line.size();
    }
    *dealt = k;
    return 0;
}

std::string numbers(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += std::to_string(i) + "\n";
    return lines;
}

} // namespace

// A run of sound entries only ends before the first that is not, wherever it lies in a slice or
// a part, on one worker or many; its former never sees it, and the end says why it ended.
TEST_F(Ordered, ASoundOnlyRunEndsBeforeTheFirstEntryThatIsNotSound) {
    struct Case {
        const char* what;
        int at;         // the entry that is not sound, or -1
        bool zeroField; // its login name zeros only, else no sign of an entry
    };
    const Case cases[] = {
        {"all sound", -1, false},         {"the first", 0, false}, {"within a slice", 7, true},
        {"at a part's start", 16, false}, {"the last", 59, true},
    };
    for (const Case& c : cases) {
        std::string log;
        for (int i = 0; i < 60; ++i)
            log += soundEntry(i);
        if (c.at >= 0) {
            std::size_t at = static_cast<std::size_t>(c.at) * LogRecordSize;
            if (c.zeroField)
                log.replace(at + LoginNameOffset, LoginNameWidth, LoginNameWidth, '\0');
            else
                log[at + VersionOffset] = 'X';
        }
        writeFile(path("in.log"), log);
        for (const Cut& cut : Cuts) {
            SCOPED_TRACE(testing::Message()
                         << c.what << ", part " << cut.partEntries << " threads " << cut.threads);
            formedUnsound = false;
            Collected collected;
            OrderedEnd end = run(&collected, cut, 0, 60, nullptr, 0, formSoundLines, true);
            int sound = c.at < 0 ? 60 : c.at;
            EXPECT_EQ(collected.bytes, numbers(sound));
            EXPECT_EQ(end.done, sound);
            EXPECT_EQ(end.unsound, c.at >= 0);
            EXPECT_EQ(end.stop, 0);
            EXPECT_FALSE(formedUnsound);
        }
    }
}

// A crew's memory is had once: run after run over stretches of the log takes no more memory,
// each with the crew's workers and the bytes of one pass; a crew equipped for smaller jobs is
// as none.
TEST_F(Ordered, ACrewServesRunAfterRunWithoutMoreMemory) {
    std::string log = entries(0, 90);
    writeFile(path("in.log"), log);
    std::int64_t input = platform.open(path("in.log").c_str(), OsAccess::readOnly, false);
    ASSERT_GE(input, 0);
    Collected collected;
    OrderedJob job = {input,         0,       0,          5,       3,     200,    16, 4, 0,
                      formTestLines, collect, &collected, nullptr, false, nullptr};
    OrderedCrew crew;
    ASSERT_EQ(equipCrew(&crew, &job), 4);
    allocationsLeft = 0;
    platform.allocate = someAllocations;
    // Stretches of 10, 35 and 45 entries, the last on fewer workers than the crew has.
    const std::int64_t stretches[][3] = {{0, 10, 4}, {10, 35, 4}, {45, 45, 2}};
    for (const auto& stretch : stretches) {
        job.start = stretch[0] * EntrySize;
        job.entries = stretch[1];
        job.threads = static_cast<int>(stretch[2]);
        OrderedEnd end = runOrderedWith(&job, &crew);
        EXPECT_EQ(end.done, stretch[1]);
        EXPECT_EQ(end.workers, stretch[2]);
    }
    EXPECT_EQ(collected.bytes, linesOf(log, 0, 90));
    EXPECT_FALSE(collected.overlapped);

    // A job of a larger buffer than the crew's: the calling thread alone, or nothing at all.
    job.start = 0;
    job.entries = 20;
    job.room = 400;
    Collected none;
    job.context = &none;
    EXPECT_EQ(runOrderedWith(&job, &crew).workers, 0);
    EXPECT_EQ(none.bytes, "");
    char line[MaxFormed];
    std::uint32_t notes[16];
    const OrderedBuffer alone = {line, 0, MaxFormed, notes, 0};
    job.alone = &alone;
    Collected single;
    job.context = &single;
    OrderedEnd end = runOrderedWith(&job, &crew);
    EXPECT_EQ(end.workers, 1);
    EXPECT_EQ(single.bytes, linesOf(log, 0, 20));
    platform = nativePlatform;
    releaseCrew(&crew);
    EXPECT_EQ(crew.workers, 0);
    platform.close(input);
}

namespace {

// Parts of 10 entries on four workers: the former of the first part waits until the three after
// it are formed, and a little more, so that they wait for their turn formed whole.
std::atomic<int> partsFormed{0};
std::thread::id sunkOn[4];

int formAfterTheOthers(void* context, const unsigned char* entries, std::int64_t count,
                       std::int64_t offset, OrderedBuffer* buffer, std::int64_t* dealt) {
    if (offset == 0) {
        while (partsFormed.load() < 3)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int stop = formTestLines(context, entries, count, offset, buffer, dealt);
    if (offset != 0 && *dealt + offset / EntrySize % 10 == 10) ++partsFormed;
    return stop;
}

int collectWhere(void* context, const OrderedBuffer* buffer) {
    auto* collected = static_cast<Collected*>(context);
    sunkOn[collected->sinkCalls] = std::this_thread::get_id();
    return collect(context, buffer);
}

} // namespace

// The parts formed whole while the turn is held go to the sink from the holder's thread, one
// after the other, none waiting for its own worker to wake; their bytes and ends are those of
// one pass, a stop code within one of them included.
TEST_F(Ordered, PartsFormedWholeWhileTheTurnIsHeldAreHandedOnByItsHolder) {
    for (int stopAt : {-1, 25}) {
        SCOPED_TRACE(stopAt);
        std::string log;
        for (int i = 0; i < 40; ++i)
            log += entry(i, i == stopAt ? 'X' : 'E');
        writeFile(path("in.log"), log);
        std::int64_t input = platform.open(path("in.log").c_str(), OsAccess::readOnly, false);
        ASSERT_GE(input, 0);
        partsFormed = 0;
        Collected collected;
        OrderedJob job = {input,        0,          40,      10,    10,
                          1 << 12,      16,         4,       0,     formAfterTheOthers,
                          collectWhere, &collected, nullptr, false, nullptr};
        if (stopAt >= 0) ++partsFormed; // the part that stops is not formed whole
        OrderedEnd end = runOrdered(&job);
        platform.close(input);
        int sound = stopAt < 0 ? 40 : stopAt;
        EXPECT_EQ(collected.bytes, linesOf(log, 0, sound));
        EXPECT_EQ(end.done, sound);
        EXPECT_EQ(end.stop, stopAt < 0 ? 0 : StopHere);
        EXPECT_FALSE(collected.overlapped);
        int sunk = stopAt < 0 ? 4 : 3;
        ASSERT_EQ(collected.sinkCalls, sunk);
        for (int i = 1; i < sunk; ++i)
            EXPECT_EQ(sunkOn[i], sunkOn[0]) << "part " << i;
    }
}
