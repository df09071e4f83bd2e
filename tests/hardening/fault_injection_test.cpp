// Faults at every system call through the platform seam: for each call that marklet and fennix
// make, the n-th call fails once, fails from then on, or (reads and writes) comes up short, for
// every n until the run completes without reaching it. Each run is a forked child that calls
// the program's main in-process; the parent checks its status, its console and the files.
#include "child_main.h"
#include "commands.h"
#include "engine.h"
#include "frame.h"
#include "layouts.h"
#include "marklet.h"
#include "platform.h"
#include "testkit.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testkit::HandEntry;
using testkit::handEntry;
using testkit::readFile;
using testkit::writeFile;

enum class Call {
    none,
    exists,
    open,
    create,
    lock,
    size,
    read,
    write,
    sync,
    syncDirectory,
    truncate,
    unlock,
    close,
    identity,
    place,
    remove,
    position,
    station,
    privateFolder,
    privateFile,
    privacy,
    fullPath,
    stateFolder,
    replace,
    openNoLink,
    count
};
enum class Fault { failOnce, failAlways, shortOnce };

const char* callName(Call call) {
    static const char* const names[] = {
        "none",     "exists",   "open",        "create",        "lock",
        "size",     "read",     "write",       "sync",          "syncdir",
        "truncate", "unlock",   "close",       "identity",      "place",
        "remove",   "position", "station",     "privatefolder", "privatefile",
        "privacy",  "fullpath", "statefolder", "replace",       "opennolink"};
    return names[static_cast<int>(call)];
}
const char* faultName(Fault fault) {
    return fault == Fault::failOnce     ? "fails once"
           : fault == Fault::failAlways ? "fails always"
                                        : "comes up short";
}

// What the child does: the call that the fault strikes, how, from which call on; and a second
// call that fails every time, for the faults that only a failure path reaches.
struct FaultPlan {
    Call call = Call::none;
    Fault fault = Fault::failOnce;
    int n = 0;
    Call alsoFailing = Call::none;
};

FaultPlan plan;
// Makes every placing of a file answer that the file system cannot link.
bool cannotLink = false;
// The translators make some calls on their worker threads, so the counts are atomic: each call of a
// kind takes the next number in one order, and the n-th call, the one a fail-once fault strikes,
// is exactly one call whichever thread makes it.
std::atomic<int> calls[static_cast<int>(Call::count)];
std::atomic<bool> fired;
int reportFd = -1;

// Counts the call; true when the plan makes this one fail.
bool strikes(Call call) {
    int count = calls[static_cast<int>(call)].fetch_add(1) + 1;
    if (call == plan.alsoFailing) return true;
    if (call != plan.call) return false;
    bool hit = plan.fault == Fault::failAlways ? count >= plan.n : count == plan.n;
    if (hit) fired = true;
    return hit;
}
bool failsNow(Call call) {
    return strikes(call) && (call == plan.alsoFailing || plan.fault != Fault::shortOnce);
}
// For reads and writes: true when the call must come up short (the count is then halved).
bool cutsShort(Call call, std::size_t* count) {
    if (!strikes(call)) return false;
    if (plan.fault == Fault::shortOnce && call != plan.alsoFailing) {
        *count /= 2;
        return false;
    }
    return true;
}

std::int64_t faultyIsRegularFile(const char* path) {
    return failsNow(Call::exists) ? 0 : nativePlatform.isRegularFile(path);
}
std::int64_t faultyOpenFile(const char* path, OsAccess access, bool createExclusive) {
    if (failsNow(createExclusive ? Call::create : Call::open)) return -EIO;
    return nativePlatform.open(path, access, createExclusive);
}
std::int64_t faultyCloseFile(OsFile file) {
    // A failed close still releases the descriptor, as close(2) does.
    std::int64_t result = nativePlatform.close(file);
    return failsNow(Call::close) ? -EIO : result;
}
std::int64_t faultyReadAt(OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
    if (cutsShort(Call::read, &count)) return -EIO;
    return nativePlatform.readAt(file, buffer, count, offset);
}
std::int64_t faultyWriteAt(OsFile file, const void* data, std::size_t count, std::int64_t offset) {
    if (cutsShort(Call::write, &count)) return -EIO;
    return nativePlatform.writeAt(file, data, count, offset);
}
std::int64_t faultyAppend(OsFile file, const void* data, std::size_t count) {
    if (cutsShort(Call::write, &count)) return -EIO;
    return nativePlatform.append(file, data, count);
}
std::int64_t faultyFileSize(OsFile file) {
    return failsNow(Call::size) ? -EIO : nativePlatform.size(file);
}
std::int64_t faultyTruncateFile(OsFile file, std::int64_t size) {
    return failsNow(Call::truncate) ? -EIO : nativePlatform.truncate(file, size);
}
std::int64_t faultySyncFile(OsFile file) {
    return failsNow(Call::sync) ? -EIO : nativePlatform.sync(file);
}
std::int64_t faultySyncDirectoryOf(const char* path) {
    return failsNow(Call::syncDirectory) ? -EIO : nativePlatform.syncFolderOf(path);
}
std::int64_t faultyLockRange(OsFile file, OsLock kind, std::int64_t offset, std::int64_t length) {
    return failsNow(Call::lock) ? -ENOLCK : nativePlatform.tryLock(file, kind, offset, length);
}
std::int64_t faultyWaitForLock(OsFile file, OsLock kind, std::int64_t offset, std::int64_t length,
                               int waitMs) {
    return failsNow(Call::lock) ? -ENOLCK
                                : nativePlatform.waitForLock(file, kind, offset, length, waitMs);
}
std::int64_t faultyPlaceFile(const char* from, const char* to) {
    if (failsNow(Call::place)) return -EIO;
    return cannotLink ? 1 : nativePlatform.place(from, to);
}
std::int64_t faultyRemoveFile(const char* path) {
    // A failed remove is answered as one, but the name goes, so that a fault elsewhere is seen.
    std::int64_t result = nativePlatform.remove(path);
    return failsNow(Call::remove) ? -EIO : result;
}
std::int64_t faultyFilePosition(OsFile file) {
    return failsNow(Call::position) ? -EIO : nativePlatform.position(file);
}
std::int64_t faultyNodeAddress(std::uint8_t address[OsNodeAddressSize]) {
    return failsNow(Call::station) ? -EMFILE : nativePlatform.nodeAddress(address);
}
std::int64_t faultyUnlockRange(OsFile file, std::int64_t offset, std::int64_t length) {
    return failsNow(Call::unlock) ? -EIO : nativePlatform.unlock(file, offset, length);
}
std::int64_t faultyFileIdentity(OsFile file, OsFileIdentity* identity) {
    return failsNow(Call::identity) ? -EIO : nativePlatform.identity(file, identity);
}

std::int64_t faultyMakePrivateFolder(const char* path) {
    return failsNow(Call::privateFolder) ? -EIO : nativePlatform.makePrivateFolder(path);
}
std::int64_t faultyCreatePrivate(const char* path) {
    return failsNow(Call::privateFile) ? -EIO : nativePlatform.createPrivate(path);
}
std::int64_t faultyIsPrivate(OsFile file) {
    return failsNow(Call::privacy) ? -EIO : nativePlatform.isPrivate(file);
}
std::int64_t faultyFullPath(const char* path, char* buffer, std::size_t size) {
    return failsNow(Call::fullPath) ? -EIO : nativePlatform.fullPath(path, buffer, size);
}
std::int64_t faultyStateFolder(char* buffer, std::size_t size) {
    return failsNow(Call::stateFolder) ? -ENOENT : nativePlatform.stateFolder(buffer, size);
}
std::int64_t faultyReplace(const char* from, const char* to) {
    return failsNow(Call::replace) ? -EIO : nativePlatform.replace(from, to);
}
std::int64_t faultyOpenNoLink(const char* path, OsAccess access, bool createExclusive) {
    return failsNow(Call::openNoLink) ? -EIO
                                      : nativePlatform.openNoLink(path, access, createExclusive);
}

void reportAndExit(int code) {
    int report[2] = {fired.load() ? 1 : 0, calls[static_cast<int>(plan.call)].load()};
    ssize_t ignored = ::write(reportFd, report, sizeof report);
    (void)ignored;
    nativePlatform.exitProcess(code);
}

void installFaults() {
    platform.isRegularFile = faultyIsRegularFile;
    platform.open = faultyOpenFile;
    platform.close = faultyCloseFile;
    platform.readAt = faultyReadAt;
    platform.writeAt = faultyWriteAt;
    platform.append = faultyAppend;
    platform.size = faultyFileSize;
    platform.truncate = faultyTruncateFile;
    platform.sync = faultySyncFile;
    platform.syncFolderOf = faultySyncDirectoryOf;
    platform.tryLock = faultyLockRange;
    platform.waitForLock = faultyWaitForLock;
    platform.place = faultyPlaceFile;
    platform.remove = faultyRemoveFile;
    platform.position = faultyFilePosition;
    platform.nodeAddress = faultyNodeAddress;
    platform.unlock = faultyUnlockRange;
    platform.identity = faultyFileIdentity;
    platform.makePrivateFolder = faultyMakePrivateFolder;
    platform.createPrivate = faultyCreatePrivate;
    platform.isPrivate = faultyIsPrivate;
    platform.fullPath = faultyFullPath;
    platform.stateFolder = faultyStateFolder;
    platform.replace = faultyReplace;
    platform.openNoLink = faultyOpenNoLink;
    platform.exitProcess = reportAndExit;
}

using ProgramMain = int (*)(int, char**);
int fennixMain(int argc, char** argv) {
    return translateLog(argc, argv, &fennixLayout);
}

struct ChildRun {
    int exitCode = -1;
    int signal = 0;
    std::string console;
    bool fired = false;
    int calls = 0;
};

// also, unless null, changes the child further before the faults are put in.
ChildRun runInChild(ProgramMain programMain, std::vector<std::string> args, FaultPlan childPlan,
                    const std::function<void()>& also = nullptr) {
    testkit::ChildMainRun child =
        testkit::runMainInChild(programMain, std::move(args), [&](int report) {
            plan = childPlan;
            reportFd = report;
            if (also) also();
            installFaults();
        });
    ChildRun run;
    run.exitCode = child.exitCode;
    run.signal = child.signal;
    run.console = child.console;
    const std::string& answer = child.report;
    if (answer.size() == 2 * sizeof(int)) {
        int values[2];
        std::memcpy(values, answer.data(), sizeof values);
        run.fired = values[0] != 0;
        run.calls = values[1];
    }
    return run;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A row: the call that fails, how, and the exit statuses that the documented texts allow.
struct FaultRow {
    Call call;
    Fault fault;
    std::vector<int> statuses;
};

std::string describe(const FaultRow& row, int n) {
    return std::string(callName(row.call)) + " call " + std::to_string(n) + " " +
           faultName(row.fault);
}

bool allowed(const std::vector<int>& statuses, int status) {
    for (int s : statuses)
        if (s == status) return true;
    return false;
}

constexpr std::size_t Entry = 331;

using testkit::messageOf;

bool isWholeEntry(const std::string& entry, const std::string& message) {
    return entry.size() == Entry && entry[0] == 101 && entry[1] == 0 && entry[330] == 0 &&
           entry[26] == 0 && entry[74] == 0 && messageOf(entry) == message;
}

const char* const LoggedMessage = "disk check passed";
const char* const HeaderText = "Tallyset created by Ostrane Software's Marklet 1.0";

// The log after a run of this run's entries: before, zero bytes to a whole entry, then the
// header entry (new log) and the message entry, each whole.
bool holdsItsEntries(const std::string& before, bool existed, const std::string& after) {
    std::size_t pad = (Entry - before.size() % Entry) % Entry;
    std::size_t entries = existed ? 1 : 2;
    if (after.size() != before.size() + pad + entries * Entry) return false;
    if (after.compare(0, before.size(), before) != 0) return false;
    if (after.find_first_not_of('\0', before.size()) < before.size() + pad) return false;
    std::size_t at = before.size() + pad;
    if (!existed && !isWholeEntry(after.substr(at, Entry), HeaderText)) return false;
    return isWholeEntry(after.substr(after.size() - Entry), LoggedMessage);
}

// clang-format off
const std::vector<FaultRow> markletRows = {
    {Call::station, Fault::failOnce, {253}},
    {Call::station, Fault::failAlways, {253}},
    {Call::exists, Fault::failOnce, {0}},
    // A log the exists test never finds is a name taken by something else: left alone.
    {Call::exists, Fault::failAlways, {0, 254}},
    // The log cannot be opened: 254. A torn tail whose own reader cannot be opened, or read, is
    // taken for the entry cut short that it almost always is, and padded.
    {Call::open, Fault::failOnce, {0, 254}},
    {Call::open, Fault::failAlways, {0, 254}},
    {Call::read, Fault::failOnce, {0}},
    {Call::read, Fault::failAlways, {0}},
    {Call::read, Fault::shortOnce, {0}},
    {Call::create, Fault::failOnce, {254}},
    {Call::create, Fault::failAlways, {254}},
    {Call::size, Fault::failOnce, {253}},
    {Call::size, Fault::failAlways, {253}},
    {Call::lock, Fault::failOnce, {253}},
    {Call::lock, Fault::failAlways, {253}},
    // A new log's hidden file is written until every byte is in, however short each write.
    {Call::write, Fault::failOnce, {253}},
    {Call::write, Fault::failAlways, {253}},
    {Call::write, Fault::shortOnce, {0, 253}},
    // Where an append landed is then told by the size, when nothing else has grown the log.
    {Call::position, Fault::failOnce, {0, 253}},
    {Call::position, Fault::failAlways, {0, 253}},
    {Call::sync, Fault::failOnce, {253}},
    {Call::sync, Fault::failAlways, {253}},
    {Call::place, Fault::failOnce, {254}},
    {Call::place, Fault::failAlways, {254}},
    // The new log is in place by then: the run says that it may not last.
    {Call::syncDirectory, Fault::failOnce, {253}},
    {Call::syncDirectory, Fault::failAlways, {253}},
    {Call::unlock, Fault::failOnce, {0}},
    {Call::unlock, Fault::failAlways, {0}},
    {Call::close, Fault::failOnce, {253}},
    {Call::close, Fault::failAlways, {253}},
};
// clang-format on

const char* markletMessage(int status) {
    switch (status) {
    case 0:
        return "Message logged.\r\n\r\n";
    case 253:
        return "Could not write log entry\r\n";
    case 254:
        return "Could not open/create log file\r\n";
    default:
        return "(no such status)";
    }
}

// The names in a folder, but for the one given.
std::vector<std::string> otherNames(const std::string& folder, const std::string& name) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != name) names.push_back(entry.path().filename().string());
    return names;
}

class MarkletFaults : public testkit::TempDirTest {
  protected:
    void TearDown() override {
        cannotLink = false;
        testkit::TempDirTest::TearDown();
    }

    // Runs every row at every n against a log that starts as initial (none: no log). Whatever
    // happens, the folder holds nothing but the log afterwards.
    void runRows(bool existed, const std::string& initial) {
        std::string log = path("shared.log");
        for (const FaultRow& row : markletRows) {
            int reached = 0;
            for (int n = 1;; ++n) {
                ::unlink(log.c_str());
                if (existed) writeFile(log, initial);
                ChildRun run = runInChild(markletMain, {"marklet", log, LoggedMessage},
                                          {row.call, row.fault, n, Call::none});
                SCOPED_TRACE(describe(row, n));
                ASSERT_EQ(run.signal, 0);
                if (!run.fired) break;
                ++reached;
                // The first close of a run on a torn log is that of the tail's reader, which
                // holds nothing of the run's.
                bool readerClose = initial.size() % Entry != 0 && row.call == Call::close &&
                                   row.fault == Fault::failOnce && n == 1;
                EXPECT_TRUE(allowed(row.statuses, run.exitCode) ||
                            (readerClose && run.exitCode == 0))
                    << "status " << run.exitCode;
                EXPECT_TRUE(endsWith(run.console, markletMessage(run.exitCode))) << run.console;
                EXPECT_EQ(otherNames(dir, "shared.log"), std::vector<std::string>{});
                bool exists = testkit::fileExists(log);
                std::string after = exists ? readFile(log) : "";
                bool appended = exists && holdsItsEntries(initial, existed, after);
                // A new log that this run could not write is not there at all, except where it
                // was created empty for want of links.
                bool unchanged =
                    existed ? exists && after == initial : !exists || (cannotLink && after.empty());
                bool inPlace =
                    row.call == Call::close || (!existed && row.call == Call::syncDirectory);
                if (run.exitCode == 0)
                    EXPECT_TRUE(appended) << "size " << after.size();
                else if (inPlace)
                    EXPECT_TRUE(unchanged || appended) << "size " << after.size();
                else
                    EXPECT_TRUE(unchanged) << "size " << after.size();
            }
            // A call that this run never makes would make its row prove nothing.
            bool createsWhole = !existed && !cannotLink;
            bool made = true;
            if (row.call == Call::create || row.call == Call::syncDirectory) made = !existed;
            if (row.call == Call::open) made = existed;
            if (row.call == Call::place) made = !existed;
            if (row.call == Call::read) made = initial.size() % Entry != 0;
            bool locks = row.call == Call::lock || row.call == Call::unlock ||
                         row.call == Call::size || row.call == Call::position;
            if (locks) made = !createsWhole;
            EXPECT_TRUE(!made || reached > 0) << callName(row.call) << " was never called";
        }
    }
};

// Every fault at every call of a run on an existing log: the log unchanged or longer by
// exactly one whole entry, and the status and last line say which.
TEST_F(MarkletFaults, ExistingLogStaysWholeUnderEveryFault) {
    runRows(true, handEntry() + handEntry({.message = "second"}));
}

// The same for a new log: afterwards it is missing or holds the header and the entry, and no
// hidden file of the run's is left beside it.
TEST_F(MarkletFaults, NewLogStaysWholeUnderEveryFault) {
    runRows(false, "");
}

// The same where the file system cannot link: the log is created, then written under the lock.
TEST_F(MarkletFaults, NewLogWithoutLinksStaysWholeUnderEveryFault) {
    cannotLink = true;
    runRows(false, "");
}

// The same for a log that ends in a torn entry: the padding goes out with the entry or not at all.
TEST_F(MarkletFaults, TornTailIsPaddedOrLeftUnderEveryFault) {
    runRows(true, handEntry() + handEntry().substr(0, 100));
}

// A write that comes up short when the cut back fails too: the status still says so, and the
// torn entry left behind is padded by the next run so that every later entry reads in step.
TEST_F(MarkletFaults, ShortWriteThatCannotBeCutBackIsPaddedByTheNextRun) {
    std::string log = path("shared.log");
    std::string initial = handEntry() + handEntry({.message = "second"});
    writeFile(log, initial);
    ChildRun run = runInChild(markletMain, {"marklet", log, LoggedMessage},
                              {Call::write, Fault::shortOnce, 1, Call::truncate});
    ASSERT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 253);
    EXPECT_TRUE(endsWith(run.console, "Could not write log entry\r\n")) << run.console;
    std::string torn = readFile(log);
    ASSERT_GT(torn.size(), initial.size());
    ASSERT_NE(torn.size() % Entry, 0u);

    testkit::RunResult next = testkit::runProgram(testkit::marklet(), {log, LoggedMessage});
    EXPECT_EQ(next.exitCode, 0) << next.out;
    EXPECT_TRUE(holdsItsEntries(torn, true, readFile(log)));
}

// The translator's faults: each row's statuses are those whose texts name what failed.
// clang-format off
const std::vector<FaultRow> fennixRows = {
    {Call::exists, Fault::failOnce, {0, 3}},
    {Call::exists, Fault::failAlways, {0, 2, 3}},
    {Call::open, Fault::failOnce, {2, 3}},
    {Call::open, Fault::failAlways, {2, 3}},
    {Call::create, Fault::failOnce, {2}},
    {Call::create, Fault::failAlways, {2}},
    {Call::size, Fault::failOnce, {2, 6}},
    {Call::size, Fault::failAlways, {2, 6}},
    {Call::read, Fault::failOnce, {6}},
    {Call::read, Fault::failAlways, {6}},
    {Call::read, Fault::shortOnce, {0}},
    {Call::lock, Fault::failOnce, {6}},
    {Call::lock, Fault::failAlways, {6}},
    {Call::unlock, Fault::failOnce, {0}},
    {Call::unlock, Fault::failAlways, {0}},
    {Call::write, Fault::failOnce, {6}},
    {Call::write, Fault::failAlways, {6}},
    {Call::write, Fault::shortOnce, {6}},
    {Call::close, Fault::failOnce, {0, 6}},
    {Call::close, Fault::failAlways, {6}},
    // A failed identity query cannot tell the output from the input: nothing is written.
    {Call::identity, Fault::failOnce, {0, 2}},
    {Call::identity, Fault::failAlways, {0, 2}},
};
// clang-format on

const char* const fennixTexts[] = {"Could not open/create log file\r\n",
                                   "Could not locate input file\r\n",
                                   "Could not open input file\r\n", "Could not read input file\r\n",
                                   "Could not write output file\r\n"};

bool endsWithTranslatorText(const std::string& console, int status) {
    int first = status == 2 ? 0 : status == 3 ? 1 : 3;
    int last = status == 2 ? 0 : status == 3 ? 2 : 4;
    for (int i = first; i <= last; ++i)
        if (endsWith(console, fennixTexts[i])) return true;
    return false;
}

constexpr int SeveralWrites = 4 << 20;

class FennixFaults : public testkit::TempDirTest {
  protected:
    // Every read is a point of failure and a run of its own: whole chunks at a time keep the
    // runs few. Reads of pieces of a chunk are the engine tests' to show.
    void SetUp() override {
        testkit::TempDirTest::SetUp();
        engineSizes.readEntries = DefaultEngineSizes.chunkEntries;
    }
    void TearDown() override {
        engineSizes = DefaultEngineSizes;
        testkit::TempDirTest::TearDown();
    }

    // Several chunks of entries, more output than one write takes, and a torn last entry, so that
    // the output leaves in several writes and the reader waits for the writers' lock once.
    std::string inputLog() const {
        std::string log;
        for (int i = 0; i < SeveralWrites / 300; ++i)
            log += handEntry({.message = "entry " + std::to_string(i)});
        return log + handEntry({.message = "torn"}).substr(0, 100);
    }

    void runRows(bool outputExists) {
        std::string input = path("in.log");
        std::string output = path("report.txt");
        std::string log = inputLog();
        const std::string earlier = "an earlier line\r\n";
        writeFile(input, log);
        auto prepare = [&] {
            ::unlink(output.c_str());
            if (outputExists) writeFile(output, earlier);
        };
        prepare();
        ChildRun clean = runInChild(fennixMain, {"fennix", input, output}, {});
        ASSERT_EQ(clean.exitCode, 0) << clean.console;
        const std::string full = readFile(output);
        const std::string before = outputExists ? earlier : "";
        ASSERT_GT(full.size(), static_cast<std::size_t>(SeveralWrites));

        for (const FaultRow& row : fennixRows) {
            int reached = 0;
            for (int n = 1;; ++n) {
                prepare();
                ChildRun run = runInChild(fennixMain, {"fennix", input, output},
                                          {row.call, row.fault, n, Call::none});
                SCOPED_TRACE(describe(row, n));
                ASSERT_EQ(run.signal, 0);
                if (!run.fired) break;
                ++reached;
                EXPECT_TRUE(allowed(row.statuses, run.exitCode)) << "status " << run.exitCode;
                EXPECT_EQ(readFile(input), log) << "the input changed";
                bool exists = testkit::fileExists(output);
                std::string after = exists ? readFile(output) : "";
                if (run.exitCode == 0) {
                    EXPECT_EQ(run.console, clean.console);
                    EXPECT_TRUE(after == full) << "size " << after.size();
                    continue;
                }
                EXPECT_TRUE(endsWithTranslatorText(run.console, run.exitCode)) << run.console;
                if (!exists) {
                    EXPECT_FALSE(outputExists) << "the output was removed";
                    continue;
                }
                // What the run added is whole lines of the clean run's, in order.
                EXPECT_GE(after.size(), before.size());
                EXPECT_EQ(full.compare(0, after.size(), after), 0) << "size " << after.size();
                EXPECT_TRUE(after.size() == before.size() || endsWith(after, "\r\n"))
                    << "size " << after.size();
            }
            bool made = row.call != Call::create || !outputExists;
            if (row.call == Call::identity && !outputExists) made = false;
            EXPECT_TRUE(!made || reached > 0) << callName(row.call) << " was never called";
        }
    }
};

// Every fault at every call of fennix into a new output: the input unchanged, the output
// missing or whole lines of a clean run, and the status and last line name what failed.
TEST_F(FennixFaults, NewOutputHoldsWholeLinesUnderEveryFault) {
    runRows(false);
}

// The same into an output that holds a line already: that line is kept and lines follow it.
TEST_F(FennixFaults, ExistingOutputKeepsItsLinesUnderEveryFault) {
    runRows(true);
}

} // namespace

namespace {

using TranslatorCutBack = testkit::TempDirTest;

// A short write whose cut back fails too still ends the run with 6 and its text, and the input
// stays as it was; only then may the output end inside a line.
TEST_F(TranslatorCutBack, FailedCutBackIsStillReportedAsAWriteFailure) {
    std::string input = path("in.log");
    std::string log;
    for (int i = 0; i < 250; ++i)
        log += handEntry({.message = "entry " + std::to_string(i)});
    writeFile(input, log);
    ChildRun run = runInChild(fennixMain, {"fennix", input, path("report.txt")},
                              {Call::write, Fault::shortOnce, 1, Call::truncate});
    ASSERT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_TRUE(endsWith(run.console, "Could not write output file\r\n")) << run.console;
    EXPECT_EQ(readFile(input), log);
}

// When the identity of an existing output cannot be had, the output may be the log itself:
// the run ends with 2 before it writes anything.
TEST_F(TranslatorCutBack, OutputOfUnknownIdentityIsRefusedBeforeAnyWrite) {
    std::string input = path("in.log");
    std::string output = path("report.txt");
    writeFile(input, handEntry());
    writeFile(output, "kept\r\n");
    ChildRun run =
        runInChild(fennixMain, {"fennix", input, output}, {Call::identity, Fault::failOnce, 1});
    ASSERT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(endsWith(run.console, "Could not open/create log file\r\n")) << run.console;
    EXPECT_EQ(readFile(output), "kept\r\n");
}

} // namespace

namespace {

// tallyset seal under every fault of every call it makes: a run that fails says so, and the
// same command run again without faults seals every entry exactly once, verify clean.
int sealMain(int argc, char** argv) {
    startPlatform();
    setProgramName("tallyset");
    return sealCommand(argc, argv);
}
int verifyMain(int argc, char** argv) {
    startPlatform();
    setProgramName("tallyset");
    return verifyCommand(argc, argv);
}
constexpr std::int64_t SealStart = 1800000000;
std::int64_t sealNow = SealStart;
std::int64_t sealClock() {
    return sealNow;
}

// clang-format off
const std::vector<FaultRow> sealRows = {
    {Call::privateFolder, Fault::failOnce, {3}},
    {Call::privateFolder, Fault::failAlways, {3}},
    {Call::privateFile, Fault::failOnce, {3}},
    {Call::privateFile, Fault::failAlways, {3}},
    {Call::privacy, Fault::failOnce, {5}},
    {Call::fullPath, Fault::failOnce, {3}},
    {Call::stateFolder, Fault::failOnce, {3}},
    {Call::replace, Fault::failOnce, {3}},
    {Call::replace, Fault::failAlways, {3}},
    // The key (5) or its tree (5), the lock, the seals (3).
    {Call::openNoLink, Fault::failOnce, {3, 5}},
    {Call::openNoLink, Fault::failAlways, {3, 5}},
    {Call::open, Fault::failOnce, {3}},
    // The read that tells whether a file is compressed finds a log not compressed when it
    // fails: as it is (0).
    {Call::read, Fault::failOnce, {0, 3, 5}},
    {Call::read, Fault::failAlways, {3, 5}},
    {Call::read, Fault::shortOnce, {0}},
    {Call::write, Fault::failOnce, {3}},
    {Call::write, Fault::failAlways, {3}},
    {Call::write, Fault::shortOnce, {0, 3}},
    {Call::sync, Fault::failOnce, {3}},
    {Call::sync, Fault::failAlways, {3}},
    // The new key file is in place: its folder's sync is no reason to stop.
    {Call::syncDirectory, Fault::failOnce, {0, 3}},
    {Call::syncDirectory, Fault::failAlways, {0, 3}},
    {Call::lock, Fault::failOnce, {3}},
    {Call::lock, Fault::failAlways, {3}},
    {Call::size, Fault::failOnce, {3}},
    {Call::size, Fault::failAlways, {3}},
    {Call::identity, Fault::failOnce, {3}},
    {Call::close, Fault::failOnce, {0, 3}},
    {Call::close, Fault::failAlways, {0, 3}},
    {Call::remove, Fault::failAlways, {0}},
};
const std::vector<FaultRow> setupRows = {
    {Call::privateFolder, Fault::failOnce, {3}},
    {Call::privateFile, Fault::failOnce, {3}},
    {Call::fullPath, Fault::failOnce, {3}},
    {Call::stateFolder, Fault::failOnce, {3}},
    {Call::openNoLink, Fault::failOnce, {3}},
    {Call::write, Fault::failOnce, {3}},
    {Call::write, Fault::shortOnce, {0}},
    {Call::sync, Fault::failOnce, {3}},
    {Call::replace, Fault::failOnce, {3}},
    {Call::place, Fault::failOnce, {3}},
    {Call::syncDirectory, Fault::failOnce, {3}},
    {Call::lock, Fault::failOnce, {3}},
    {Call::close, Fault::failOnce, {0, 3}},
};
// clang-format on

class SealFaults : public testkit::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        log = path("app.log");
        state = path("state");
    }
    ChildRun run(ProgramMain command, std::vector<std::string> args, std::int64_t now,
                 FaultPlan childPlan = {}) {
        args.insert(args.begin(), "tallyset");
        return runInChild(command, args, childPlan, [&] {
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::close(null);
            optind = 0;
            sealNow = now;
            platform.currentInstant = sealClock;
        });
    }
    std::string keyFile() {
        for (const auto& item : std::filesystem::directory_iterator(state + "/tallyset/seal"))
            if (item.path().extension() == ".key") return item.path().string();
        return "";
    }
    std::string entries(int count) {
        std::string bytes;
        for (int i = 0; i < count; ++i)
            bytes += handEntry({.message = "entry " + std::to_string(i)});
        return bytes;
    }
    std::string log;
    std::string state;
};

TEST_F(SealFaults, ASealUnderEveryFaultIsFinishedByTheNextRun) {
    writeFile(log, entries(3));
    ChildRun made =
        run(sealMain, {"--setup", "--interval", "1m", "--lifetime", "1d", log}, SealStart);
    ASSERT_EQ(made.exitCode, 0);
    std::string key = made.console.substr(0, made.console.size() - 1);
    ASSERT_EQ(run(sealMain, {log}, SealStart + 61).exitCode, 0);
    const std::string keyPath = keyFile();
    const std::string sealedState = readFile(keyPath);
    const std::string sealsPath = path(".app.log.seals");
    const std::string sealed = readFile(sealsPath);
    for (const FaultRow& row : sealRows) {
        int reached = 0;
        for (int n = 1;; ++n) {
            writeFile(keyPath, sealedState);
            ::chmod(keyPath.c_str(), 0600);
            writeFile(sealsPath, sealed);
            writeFile(log, entries(6));
            ChildRun faulty = run(sealMain, {log}, SealStart + 180, {row.call, row.fault, n});
            SCOPED_TRACE(describe(row, n));
            ASSERT_EQ(faulty.signal, 0);
            if (!faulty.fired) break;
            ++reached;
            EXPECT_TRUE(allowed(row.statuses, faulty.exitCode)) << "status " << faulty.exitCode;
            EXPECT_EQ(faulty.exitCode == 0,
                      faulty.console.find("sealed interval") != std::string::npos)
                << faulty.console;
            ChildRun again = run(sealMain, {log}, SealStart + 181);
            EXPECT_EQ(again.exitCode, 0) << again.console;
            ChildRun told = run(verifyMain, {"--json", "--verify-key", key, log}, SealStart + 200);
            EXPECT_EQ(told.exitCode, 0) << told.console;
            EXPECT_NE(told.console.find("\"entries\":6,\"sealed\":6,\"sealed_intact\":6,"
                                        "\"seals\":3,"),
                      std::string::npos)
                << told.console;
        }
        EXPECT_GT(reached, 0) << callName(row.call) << " was never called";
    }
}

TEST_F(SealFaults, ASetupUnderEveryFaultIsMadeByTheNextRun) {
    writeFile(log, entries(2));
    const std::vector<std::string> setup = {"--setup", "--interval", "1m", "--lifetime", "1d", log};
    for (const FaultRow& row : setupRows) {
        int reached = 0;
        for (int n = 1;; ++n) {
            std::filesystem::remove_all(state);
            ChildRun faulty = run(sealMain, setup, SealStart, {row.call, row.fault, n});
            SCOPED_TRACE(describe(row, n));
            ASSERT_EQ(faulty.signal, 0);
            if (!faulty.fired) break;
            ++reached;
            EXPECT_TRUE(allowed(row.statuses, faulty.exitCode)) << "status " << faulty.exitCode;
            // A key is printed only by a setup that made it.
            EXPECT_EQ(faulty.console.empty(), faulty.exitCode != 0) << faulty.console;
            std::string key = faulty.console;
            if (faulty.exitCode != 0) {
                ChildRun again = run(sealMain, setup, SealStart);
                EXPECT_EQ(again.exitCode, 0);
                key = again.console;
            }
            ASSERT_FALSE(key.empty());
            key.pop_back();
            EXPECT_EQ(run(sealMain, {log}, SealStart + 61).exitCode, 0);
            EXPECT_EQ(run(verifyMain, {"--verify-key", key, log}, SealStart + 62).exitCode, 0);
            std::filesystem::remove(path(".app.log.seals"));
        }
        EXPECT_GT(reached, 0) << callName(row.call) << " was never called";
    }
}

} // namespace
