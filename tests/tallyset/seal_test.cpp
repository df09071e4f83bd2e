// tallyset seal and verify: the setup and its key file, seals by intervals of a clock the test
// sets through the seam, every kind of tampering that verify names, a sealing key stolen after
// some seals, a sealer stopped at each of its steps and run again, two sealers at once, a clock
// set back, and seals files and keys that are no such thing.
#include "child_main.h"
#include "commands.h"
#include "frame.h"
#include "platform.h"
#include "sealstate.h"
#include "stopsignal.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using testkit::handEntry;
using testkit::readFile;
using testkit::writeFile;

constexpr std::size_t EntrySize = 331;
constexpr std::int64_t T0 = 1800000000; // the setup's clock
constexpr std::int64_t Interval = 60;

// The clock of the child's run.
std::int64_t fakeNow = T0;
std::int64_t clockNow() {
    return fakeNow;
}

struct Outcome {
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

int sealMain(int argc, char** argv) {
    startPlatform();
    setProgramName("tallyset");
    return sealCommand(argc, argv);
}
int rotateMain(int argc, char** argv) {
    startPlatform();
    setProgramName("tallyset");
    return rotateCommand(argc, argv);
}
int verifyMain(int argc, char** argv) {
    startPlatform();
    setProgramName("tallyset");
    return verifyCommand(argc, argv);
}

std::string entry(int n) {
    return handEntry({.minute = static_cast<std::uint16_t>(n % 60),
                      .message = "entry number " + std::to_string(n)});
}
std::string entries(int from, int to) {
    std::string bytes;
    for (int n = from; n < to; ++n)
        bytes += entry(n);
    return bytes;
}

void appendFile(const std::string& path, const std::string& bytes) {
    writeFile(path, readFile(path) + bytes);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class SealTest : public testkit::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        log = path("app.log");
        state = path("state");
        errFile = path("err.txt");
    }

    // A command in a child with the clock at now and the state folder in the test's folder;
    // hook changes the seam further.
    Outcome run(int (*command)(int, char**), const std::vector<std::string>& args, std::int64_t now,
                const std::function<void()>& hook = nullptr) {
        std::vector<std::string> argv = {"tallyset"};
        argv.insert(argv.end(), args.begin(), args.end());
        testkit::ChildMainRun child = testkit::runMainInChild(command, argv, [&](int) {
            int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            ::close(err);
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            optind = 0;
            fakeNow = now;
            platform.currentInstant = clockNow;
            if (hook) hook();
        });
        return {child.exitCode, child.signal, child.console, readFile(errFile)};
    }
    Outcome seal(std::int64_t now, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = more;
        args.push_back(log);
        return run(sealMain, args, now);
    }
    // A setup at T0 of intervals of a minute for a day: the verification key.
    std::string setUp() {
        Outcome made = run(sealMain, {"--setup", "--interval", "1m", "--lifetime", "1d", log}, T0);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(made.err, "");
        EXPECT_EQ(made.out.size(), 16 + 112 + 1u) << made.out;
        return made.out.substr(0, made.out.size() - 1);
    }
    Outcome verify(const std::string& key, const std::vector<std::string>& more = {},
                   std::int64_t now = T0 + 100 * Interval) {
        std::vector<std::string> args = {"--verify-key", key};
        args.insert(args.end(), more.begin(), more.end());
        if (more.empty() || more.back() != "--") args.push_back(log);
        return run(verifyMain, args, now);
    }
    std::string keyPath() {
        for (const auto& item : std::filesystem::directory_iterator(state + "/tallyset/seal"))
            if (item.path().extension() == ".key") return item.path().string();
        return "";
    }
    std::string sealsPath() const { return path(".app.log.seals"); }

    // A log of 3 entries sealed in interval 0, 2 more in interval 2, 3 more in interval 4.
    std::string sealedLog() {
        writeFile(log, entries(0, 3));
        std::string key = setUp();
        EXPECT_EQ(seal(T0 + Interval + 1).exitCode, 0);
        writeFile(log, entries(0, 5));
        EXPECT_EQ(seal(T0 + 3 * Interval).exitCode, 0);
        writeFile(log, entries(0, 8));
        EXPECT_EQ(seal(T0 + 5 * Interval + 30).exitCode, 0);
        return key;
    }

    std::string log;
    std::string state;
    std::string errFile;
};

// The offsets at which the seals of the seals file begin, read by their length fields.
std::vector<std::size_t> sealStarts(const std::string& seals) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 16 <= seals.size();) {
        starts.push_back(at);
        std::uint64_t length = 0;
        for (int i = 7; i >= 0; --i)
            length = length << 8 | static_cast<unsigned char>(seals[at + 8 + i]);
        at += length;
    }
    return starts;
}

// Setup, seals by intervals, verify: one line of a public key on standard output, the secret
// for its owner alone and never beside the log, each ended interval sealed once, the entries
// appended since a seal in the newest ended interval, and verify's words and JSON.
TEST_F(SealTest, SetupSealsEachEndedIntervalOnceAndVerifies) {
    writeFile(log, entries(0, 3));
    std::string key = setUp();
    EXPECT_EQ(key.rfind("tallyset-seal-1:", 0), 0u);
    std::string secret = keyPath();
    ASSERT_NE(secret, "");
    struct stat st;
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((state + "/tallyset/seal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(readFile(log), entries(0, 3)); // the log is never changed
    for (const auto& item : std::filesystem::directory_iterator(dir))
        EXPECT_FALSE(has(item.path().filename().string(), ".key")) << item.path();

    Outcome early = seal(T0 + 30);
    EXPECT_EQ(early.exitCode, 0) << early.err;
    EXPECT_TRUE(has(early.out, "nothing to seal before")) << early.out;
    EXPECT_FALSE(std::filesystem::exists(sealsPath()) && std::filesystem::file_size(sealsPath()));

    Outcome first = seal(T0 + Interval + 1);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(has(first.out, "sealed interval 0 with 3 new entries")) << first.out;
    Outcome one = verify(key); // one seal of one interval, said so
    EXPECT_TRUE(has(one.out, "3 of 3 sealed entries intact in 1 seal of interval 0, ")) << one.out;
    writeFile(log, entries(0, 5));
    Outcome again = seal(T0 + 3 * Interval + 5);
    EXPECT_TRUE(has(again.out, "sealed intervals 1 to 2 with 2 new entries")) << again.out;
    EXPECT_EQ(sealStarts(readFile(sealsPath())).size(), 3u);
    EXPECT_TRUE(has(seal(T0 + 3 * Interval + 9).out, "nothing to seal")); // no second seal

    writeFile(log, entries(0, 6));
    Outcome told = verify(key);
    EXPECT_EQ(told.exitCode, 0) << told.out << told.err;
    EXPECT_TRUE(has(told.out, "5 of 5 sealed entries intact in 3 seals of intervals 0 to 2"))
        << told.out;
    EXPECT_TRUE(has(told.out, "; 1 not sealed yet (last seal ")) << told.out;
    Outcome json = verify(key, {"--json"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_TRUE(has(json.out, "\"intact\":true,\"entries\":6,\"sealed\":5,\"sealed_intact\":5,"
                              "\"seals\":3,\"not_sealed_yet\":1"))
        << json.out;
    // The last seal was made at T0 + 185 s: 3000 s later it is too old for 10 minutes.
    Outcome old = verify(key, {"--require-sealed-within", "10m"}, T0 + 3185);
    EXPECT_EQ(old.exitCode, 1);
    EXPECT_TRUE(has(old.out, "the last seal is older than 600 s")) << old.out;
    EXPECT_EQ(verify(key, {"--require-sealed-within", "1h"}, T0 + 3185).exitCode, 0);
    // Another key is not this log's.
    std::string other = key;
    other[20] = other[20] == '0' ? '1' : '0';
    Outcome foreign = verify(other);
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_TRUE(has(foreign.out, "is not of this verification key")) << foreign.out;
}

// Every kind of change that verify tells, each on a fresh copy of one sealed log and its seals:
// the finding, where it is named, and status 1.
TEST_F(SealTest, EveryKindOfTamperingIsNamed) {
    std::string key = sealedLog();
    ASSERT_EQ(verify(key).exitCode, 0);
    const std::string logBytes = readFile(log);
    const std::string sealBytes = readFile(sealsPath());
    std::vector<std::size_t> starts = sealStarts(sealBytes);
    ASSERT_EQ(starts.size(), 5u); // intervals 0 to 4
    auto seal = [&](std::size_t n) {
        std::size_t end = n + 1 < starts.size() ? starts[n + 1] : sealBytes.size();
        return sealBytes.substr(starts[n], end - starts[n]);
    };
    auto entryOf = [&](int n) { return logBytes.substr(n * EntrySize, EntrySize); };
    std::string changed = logBytes;
    changed[4 * EntrySize + 200] ^= 1;
    std::string swapped = logBytes.substr(0, 5 * EntrySize) + entryOf(6) + entryOf(5) +
                          logBytes.substr(7 * EntrySize);
    std::string otherInterval = sealBytes;
    otherInterval[starts[2] + 16] = 3; // interval 2's seal said to be interval 3's
    std::string changedSeal = sealBytes;
    changedSeal[starts[1] + 24] ^= 1; // its time
    struct Case {
        const char* what;
        std::string log;
        std::string seals;
        std::vector<std::string> found; // in the JSON
    };
    const Case cases[] = {
        {"an entry changed",
         changed,
         sealBytes,
         {"\"kind\":\"entry_changed\",\"entry\":4,\"offset\":1324,\"count\":1,\"sealed_as\":4,"
          "\"interval\":2"}},
        {"an entry removed",
         logBytes.substr(0, 1 * EntrySize) + logBytes.substr(2 * EntrySize),
         sealBytes,
         {"\"kind\":\"entry_removed\",\"entry\":1,\"offset\":331,\"count\":1,"
          "\"sealed_as\":1,\"interval\":0"}},
        {"an entry inserted",
         logBytes.substr(0, 3 * EntrySize) + entry(99) + logBytes.substr(3 * EntrySize),
         sealBytes,
         {"\"kind\":\"entry_inserted\",\"entry\":3,\"offset\":993,\"count\":1"}},
        {"two entries swapped",
         swapped,
         sealBytes,
         {"\"kind\":\"entry_moved\",\"entry\":5,\"offset\":1655,\"count\":1,\"sealed_as\":6"}},
        {"the log cut shorter",
         logBytes.substr(0, 6 * EntrySize),
         sealBytes,
         {"\"kind\":\"log_shorter\",\"entry\":6,\"offset\":1986,\"count\":2,\"interval\":4"}},
        {"a seal missing",
         logBytes,
         seal(0) + seal(1) + seal(3) + seal(4),
         {"\"kind\":\"chain_broken\",\"interval\":3", "\"kind\":\"intervals_missing\","
                                                      "\"interval\":2"}},
        {"a seal changed", logBytes, changedSeal, {"\"kind\":\"seal_forged\",\"interval\":1"}},
        {"seals reordered",
         logBytes,
         seal(0) + seal(2) + seal(1) + seal(3) + seal(4),
         {"\"kind\":\"interval_back\",\"interval\":1"}},
        {"the last seal cut",
         logBytes,
         sealBytes.substr(0, sealBytes.size() - 5),
         {"\"kind\":\"seal_torn\",\"seals_offset\":" + std::to_string(starts[4])}},
        {"seals cut after a seal (told by --require-sealed-within)",
         logBytes,
         sealBytes.substr(0, starts[3]),
         {"\"not_sealed_yet\":3", "\"kind\":\"seal_too_old\""}},
        {"an interval's seal under another interval's key",
         logBytes,
         otherInterval,
         {"\"kind\":\"seal_other_key\",\"interval\":3"}},
        {"garbage in the seals",
         logBytes,
         sealBytes.substr(0, starts[3]) + "garbage!",
         {"\"kind\":\"seal_garbage\",\"seals_offset\":" + std::to_string(starts[3])}},
        {"no seals at all", logBytes, "", {"\"kind\":\"no_seals\""}},
    };
    for (const Case& c : cases) {
        writeFile(log, c.log);
        writeFile(sealsPath(), c.seals);
        if (c.seals.empty()) std::filesystem::remove(sealsPath());
        Outcome told =
            verify(key, {"--json", "--require-sealed-within", "1m"}, T0 + 5 * Interval + 40);
        EXPECT_EQ(told.exitCode, 1) << c.what << told.out;
        for (const std::string& part : c.found)
            EXPECT_TRUE(has(told.out, part)) << c.what << ": " << told.out;
        Outcome words = verify(key);
        EXPECT_NE(words.out, "") << c.what;
    }
    // The text names the entry, its offset and its interval with its times.
    writeFile(log, changed);
    writeFile(sealsPath(), sealBytes);
    Outcome words = verify(key);
    EXPECT_TRUE(has(words.out, ": entry 4 at byte 1324, interval 2 (")) << words.out;
    EXPECT_TRUE(has(words.out, "): changed after it was sealed\n")) << words.out;
    EXPECT_TRUE(has(words.out, "7 of 8 sealed entries intact")) << words.out;
}

// A thief who copies the sealing key after interval 2 is sealed cannot make seals for any
// interval before: not under the key's tree, and not as a new chain that would pass.
TEST_F(SealTest, AStolenKeySealsNothingBeforeItsTheft) {
    writeFile(log, entries(0, 3));
    std::string key = setUp();
    ASSERT_EQ(seal(T0 + 3 * Interval).exitCode, 0); // intervals 0 to 2
    const std::string keyFile = keyPath();
    SealState before{};
    int error = 0;
    ASSERT_EQ(readSealState(keyFile.c_str(), &before, &error), KeyFile::taken);
    ASSERT_EQ(before.next, 3);
    writeFile(log, entries(0, 4));
    ASSERT_EQ(seal(T0 + 4 * Interval).exitCode, 0);
    // The secret of interval 3 is gone from the key file once interval 3 is sealed.
    EXPECT_FALSE(has(readFile(keyPath()),
                     std::string(reinterpret_cast<const char*>(before.secret), SecretSize)));

    // The thief changes entry 1, throws the seals away and seals anew from the start.
    std::string changed = entries(0, 4);
    changed[EntrySize + 150] ^= 1;
    writeFile(log, changed);
    std::filesystem::remove(sealsPath());
    SealState forged = before;
    chainAnchor(&forged.key, forged.head);
    forged.sealedEntries = 0;
    forged.fileSeal = 0;
    forged.sealsAt = 0;
    forged.pendingLength = 0;
    ASSERT_EQ(writeSealState(keyFile.c_str(), &forged, &error), WholeCreate::created);
    ASSERT_EQ(seal(T0 + 6 * Interval).exitCode, 0);
    Outcome told = verify(key, {"--json"});
    EXPECT_EQ(told.exitCode, 1);
    // Its chain begins at the anchor, but no earlier than its own interval.
    EXPECT_TRUE(has(told.out, "\"kind\":\"intervals_missing\",\"interval\":0,")) << told.out;
    EXPECT_TRUE(has(told.out, "\"interval_to\":2")) << told.out;

    // Nor can its secret stand for interval 0.
    forged.next = 0;
    ASSERT_EQ(writeSealState(keyFile.c_str(), &forged, &error), WholeCreate::created);
    std::filesystem::remove(sealsPath());
    Outcome refused = seal(T0 + 7 * Interval);
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_TRUE(has(refused.err, "does not give the sealing key's tree")) << refused.err;
}

// The calls a sealer makes that a kill may follow, counted across all of them.
std::atomic<int> callsLeft{0};
void countCall() {
    if (--callsLeft == 0) std::_Exit(77);
}
std::int64_t killingWriteAt(OsFile file, const void* data, std::size_t count, std::int64_t at) {
    // Half the bytes land before the kill.
    if (callsLeft == 1 && count > 1) {
        nativePlatform.writeAt(file, data, count / 2, at);
        std::_Exit(77);
    }
    countCall();
    return nativePlatform.writeAt(file, data, count, at);
}
std::int64_t killingSync(OsFile file) {
    countCall();
    return nativePlatform.sync(file);
}
std::int64_t killingReplace(const char* from, const char* to) {
    countCall();
    return nativePlatform.replace(from, to);
}
std::int64_t killingSyncFolder(const char* path) {
    countCall();
    return nativePlatform.syncFolderOf(path);
}
std::int64_t killingCreatePrivate(const char* path) {
    countCall();
    return nativePlatform.createPrivate(path);
}

// A sealer killed at each of its writes, syncs and renames, then run again, leaves every entry
// sealed once and verify clean; so does a second kill while the first is being finished.
TEST_F(SealTest, ASealerKilledAtEachStepIsFinishedByTheNextRun) {
    std::string key;
    auto killAt = [](int n) {
        return [n] {
            callsLeft = n;
            platform.writeAt = killingWriteAt;
            platform.sync = killingSync;
            platform.replace = killingReplace;
            platform.syncFolderOf = killingSyncFolder;
            platform.createPrivate = killingCreatePrivate;
        };
    };
    const std::string archive = path("app.1.log");
    // Without a rotation, and with one between the seals: the archive's last entries are sealed
    // first, then the new log's.
    for (bool rotated : {false, true}) {
        int reached = 0;
        for (int n = 1; n < 80; ++n) {
            SCOPED_TRACE(std::string(rotated ? "rotated, " : "") + "killed at call " +
                         std::to_string(n));
            for (const std::string& name :
                 {sealsPath(), archive, path(".app.1.log.seals"), path(".app.log.rotations"), log})
                std::filesystem::remove(name);
            std::filesystem::remove_all(state);
            writeFile(log, entries(0, 3));
            key = setUp();
            ASSERT_EQ(seal(T0 + Interval + 1).exitCode, 0); // interval 0
            writeFile(log, entries(0, 6));
            if (rotated) {
                ASSERT_EQ(run(rotateMain, {log, archive}, T0 + 100).exitCode, 0);
                appendFile(log, entries(10, 12));
            }
            Outcome killed = run(sealMain, {log}, T0 + 3 * Interval, killAt(n));
            if (killed.exitCode != 77) {
                EXPECT_EQ(killed.exitCode, 0) << killed.err;
                reached = n;
                break;
            }
            // Killed once more while it is finished, then left alone.
            Outcome second = run(sealMain, {log}, T0 + 3 * Interval + 2, killAt(2));
            Outcome finished = seal(T0 + 3 * Interval + 4);
            EXPECT_EQ(finished.exitCode, 0) << finished.err << second.err;
            appendFile(log, entries(20, 21));
            EXPECT_EQ(seal(T0 + 4 * Interval).exitCode, 0);
            Outcome told =
                verify(key, rotated ? std::vector<std::string>{"--json", archive, log, "--"}
                                    : std::vector<std::string>{"--json"});
            EXPECT_EQ(told.exitCode, 0) << told.out;
            if (rotated) {
                EXPECT_TRUE(has(told.out, "\"entries\":6,\"sealed\":6,\"sealed_intact\":6,"))
                    << told.out;
                EXPECT_TRUE(has(told.out, "\"entries\":4,\"sealed\":4,\"sealed_intact\":4,"))
                    << told.out;
            } else {
                EXPECT_TRUE(
                    has(told.out, "\"entries\":7,\"sealed\":7,\"sealed_intact\":7,\"seals\":4,"))
                    << told.out;
            }
        }
        EXPECT_GT(reached, 4); // the run was killed at several steps before it got through
    }
}

// A second sealer of the same key is refused while the first holds its lock, and seals nothing.
TEST_F(SealTest, ASecondSealerIsRefusedByTheLock) {
    writeFile(log, entries(0, 3));
    std::string key = setUp();
    int fd = ::open((keyPath() + ".lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    Outcome second = seal(T0 + 2 * Interval);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(has(second.err, "another sealer holds this sealing key's lock")) << second.err;
    EXPECT_FALSE(std::filesystem::exists(sealsPath()));
    ::close(fd);
    EXPECT_EQ(seal(T0 + 2 * Interval).exitCode, 0);
    EXPECT_EQ(verify(key).exitCode, 0);
}

// A clock set back seals nothing until it has passed the last seal, and then goes on with the
// next interval: none is sealed twice, none skipped, and verify is clean.
TEST_F(SealTest, AClockSetBackNeitherReusesNorSkipsAnInterval) {
    writeFile(log, entries(0, 3));
    std::string key = setUp();
    ASSERT_EQ(seal(T0 + 3 * Interval).exitCode, 0); // intervals 0 to 2
    writeFile(log, entries(0, 4));
    Outcome back = seal(T0 + Interval + 10);
    EXPECT_EQ(back.exitCode, 1);
    EXPECT_TRUE(has(back.err, "the clock reads before the last seal")) << back.err;
    Outcome before = seal(T0 - 1000);
    EXPECT_EQ(before.exitCode, 1);
    Outcome on = seal(T0 + 4 * Interval + 1);
    EXPECT_EQ(on.exitCode, 0) << on.err;
    EXPECT_TRUE(has(on.out, "sealed interval 3 with 1 new entry")) << on.out;
    Outcome told = verify(key, {"--json"});
    EXPECT_EQ(told.exitCode, 0) << told.out;
    EXPECT_TRUE(has(told.out, "\"seals\":4,\"not_sealed_yet\":0,\"first_interval\":0,"
                              "\"last_interval\":3"))
        << told.out;
}

// Key files that are no key of their owner's alone, and a key set up where none may be: each
// refused with status 5, and never read or written over.
TEST_F(SealTest, KeyFilesThatAreNoSoundKeyAreRefused) {
    writeFile(log, entries(0, 3));
    std::string key = setUp();
    std::string keyFile = keyPath();
    const std::string sound = readFile(keyFile);
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string said;
    };
    const Case cases[] = {
        {"readable by others", [&] { ::chmod(keyFile.c_str(), 0644); },
         "may be read or written by someone but its owner"},
        {"writable by the group", [&] { ::chmod(keyFile.c_str(), 0620); },
         "may be read or written by someone but its owner"},
        {"a symbolic link",
         [&] {
             writeFile(path("elsewhere.key"), sound);
             ::chmod(path("elsewhere.key").c_str(), 0600);
             std::filesystem::remove(keyFile);
             std::filesystem::create_symlink(path("elsewhere.key"), keyFile);
         },
         "is a symbolic link"},
        {"a FIFO",
         [&] {
             std::filesystem::remove(keyFile);
             ::mkfifo(keyFile.c_str(), 0600);
         },
         "is no regular file"},
        {"garbage",
         [&] {
             writeFile(keyFile, "not a key at all");
             ::chmod(keyFile.c_str(), 0600);
         },
         "is no sealing key"},
        {"huge",
         [&] {
             writeFile(keyFile, sound + std::string(1 << 20, 'x'));
             ::chmod(keyFile.c_str(), 0600);
         },
         "is no sealing key"},
        {"cut short",
         [&] {
             writeFile(keyFile, sound.substr(0, sound.size() - 7));
             ::chmod(keyFile.c_str(), 0600);
         },
         "is no sealing key"},
        {"missing", [&] { std::filesystem::remove(keyFile); }, "no sealing key here"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(keyFile);
        writeFile(keyFile, sound);
        ::chmod(keyFile.c_str(), 0600);
        c.make();
        Outcome refused = seal(T0 + 2 * Interval);
        EXPECT_EQ(refused.exitCode, 5) << c.what << refused.err;
        EXPECT_TRUE(has(refused.err, c.said)) << c.what << ": " << refused.err;
        EXPECT_FALSE(std::filesystem::exists(sealsPath())) << c.what;
    }
    // Setups that would write over a key, or put it beside the log.
    std::filesystem::remove(keyFile);
    writeFile(keyFile, sound);
    Outcome twice = run(sealMain, {"--setup", log}, T0);
    EXPECT_EQ(twice.exitCode, 5);
    EXPECT_TRUE(has(twice.err, "exists; a sealing key is never written over")) << twice.err;
    EXPECT_EQ(twice.out, "");
    Outcome beside = run(sealMain, {"--setup", "--sealing-key", path("app.key"), log}, T0);
    EXPECT_EQ(beside.exitCode, 5);
    EXPECT_TRUE(has(beside.err, "lies beside the log")) << beside.err;
    EXPECT_FALSE(std::filesystem::exists(path("app.key")));
    // A key given elsewhere works like the default one.
    std::filesystem::create_directory(path("keys"));
    std::string other = path("keys") + "/other.key";
    writeFile(path("other.log"), entries(0, 2));
    Outcome elsewhere = run(sealMain,
                            {"--setup", "--interval", "1m", "--lifetime", "1d", "--sealing-key",
                             other, path("other.log")},
                            T0);
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    EXPECT_EQ(run(sealMain, {"--sealing-key", other, path("other.log")}, T0 + Interval).exitCode,
              0);
    // ... and seals no other log than its own.
    Outcome wrong = run(sealMain, {"--sealing-key", other, log}, T0 + Interval);
    EXPECT_EQ(wrong.exitCode, 5);
    EXPECT_TRUE(has(wrong.err, "seals " + std::filesystem::canonical(path("other.log")).string()))
        << wrong.err;
}

// Seals files that are no seals file: a FIFO, a link to elsewhere, garbage, a huge file of
// zeros. verify names each and never hangs or crashes; the sealer leaves them alone.
TEST_F(SealTest, SealsFilesThatAreNoSealsFileAreNamed) {
    std::string key = sealedLog();
    const std::string sound = readFile(sealsPath());
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string kind;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ::mkfifo(sealsPath().c_str(), 0644); }, "seals_not_a_file"},
        {"a link to elsewhere",
         [&] {
             writeFile(path("elsewhere"), sound);
             std::filesystem::create_symlink(path("elsewhere"), sealsPath());
         },
         "seals_not_a_file"},
        {"a folder", [&] { std::filesystem::create_directory(sealsPath()); }, "seals_not_a_file"},
        {"garbage", [&] { writeFile(sealsPath(), std::string(5000, '\x7f')); }, "seal_garbage"},
        {"huge zeros",
         [&] {
             int fd = ::open(sealsPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             ASSERT_EQ(::ftruncate(fd, 1LL << 34), 0);
             ::close(fd);
         },
         "seal_garbage"},
        {"a head that claims a huge seal",
         [&] {
             std::string head = sound.substr(0, 400);
             head[40] = '\xff'; // entries it covers
             writeFile(sealsPath(), head);
         },
         "seal_garbage"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(sealsPath());
        c.make();
        Outcome told = verify(key, {"--json"});
        EXPECT_EQ(told.exitCode, 1) << c.what << told.err;
        EXPECT_TRUE(has(told.out, "\"kind\":\"" + c.kind + "\"")) << c.what << ": " << told.out;
        Outcome sealed = seal(T0 + 8 * Interval);
        EXPECT_EQ(sealed.exitCode, 1) << c.what << sealed.err;
    }
}

// A rotation carries the seals with the archive, and the chain goes on in the new log: the
// archive's entries appended after its last seal are sealed first, in the interval that the
// new log's seal then closes; the archives and the log verify as one chain, and each alone.
TEST_F(SealTest, ARotationCarriesTheSealsAndTheChainGoesOn) {
    const std::string first = path("app.1.log");
    const std::string second = path("app.2.log");
    writeFile(log, entries(0, 3));
    std::string key = setUp();
    ASSERT_EQ(seal(T0 + Interval + 1).exitCode, 0);
    appendFile(log, entries(3, 5)); // not sealed when the log is rotated
    ASSERT_EQ(run(rotateMain, {log, first}, T0 + 70).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(path(".app.1.log.seals")));
    EXPECT_FALSE(std::filesystem::exists(sealsPath()));
    appendFile(log, entries(10, 12));
    Outcome sealed = seal(T0 + 3 * Interval);
    EXPECT_EQ(sealed.exitCode, 0) << sealed.err;
    // The archive's two, the new log's header entry and two more.
    EXPECT_TRUE(has(sealed.out, "sealed intervals 1 to 2 with 5 new entries")) << sealed.out;

    Outcome chain = verify(key, {"--json", first, log, "--"});
    EXPECT_EQ(chain.exitCode, 0) << chain.out;
    EXPECT_TRUE(has(chain.out, "\"entries\":5,\"sealed\":5,\"sealed_intact\":5,\"seals\":2,"))
        << chain.out;
    EXPECT_TRUE(has(chain.out, "\"entries\":3,\"sealed\":3,\"sealed_intact\":3,\"seals\":2,"))
        << chain.out;
    Outcome alone = verify(key, {"--json"});
    EXPECT_EQ(alone.exitCode, 0) << alone.out;
    EXPECT_TRUE(has(alone.out, "\"from_earlier_file\":true")) << alone.out;
    EXPECT_EQ(verify(key, {first, "--"}).exitCode, 0);
    // Named out of order, the chain does not hold.
    Outcome backwards = verify(key, {"--json", log, first, "--"});
    EXPECT_EQ(backwards.exitCode, 1) << backwards.out;
    EXPECT_TRUE(has(backwards.out, "\"kind\":\"chain_broken\"")) << backwards.out;

    // A second rotation, the first archive compressed: its seals go with the compressed name,
    // and it verifies as the entries it holds.
    ASSERT_EQ(run(rotateMain, {"--compress", log, second}, T0 + 200).exitCode, 0);
    appendFile(log, entries(20, 21));
    ASSERT_EQ(seal(T0 + 5 * Interval).exitCode, 0);
    auto named = [](const std::string& archive) {
        return std::filesystem::exists(archive) ? archive : archive + ".gz";
    };
    const std::string firstNow = named(first);
    ASSERT_EQ(firstNow, first + ".gz");
    EXPECT_TRUE(std::filesystem::exists(path(".app.1.log.gz.seals")));
    Outcome all = verify(key, {"--json", firstNow, named(second), log, "--"});
    EXPECT_EQ(all.exitCode, 0) << all.out;
    EXPECT_TRUE(has(all.out, "\"compressed\":true,\"inflated_whole\":true")) << all.out;
}

// A rotation stopped before its seals went with the archive, and a second rotation after it
// before any seal: the sealer carries each file's seals to its archive by what they cover, seals
// what each archive holds unsealed, and the three files verify as one chain.
TEST_F(SealTest, RotationsStoppedBeforeTheSealsWentAreFinishedByTheSealer) {
    const std::string first = path("app.1.log");
    const std::string second = path("app.2.log");
    writeFile(log, entries(0, 3));
    std::string key = setUp();
    ASSERT_EQ(seal(T0 + Interval + 1).exitCode, 0);
    appendFile(log, entries(3, 4));
    ASSERT_EQ(run(rotateMain, {log, first}, T0 + 70).exitCode, 0);
    // As a rotation killed before its last step leaves it.
    std::filesystem::rename(path(".app.1.log.seals"), sealsPath());
    appendFile(log, entries(10, 12));
    ASSERT_EQ(run(rotateMain, {log, second}, T0 + 80).exitCode, 0);
    // The first file's seals are no seals of the second archive: they stay.
    EXPECT_FALSE(std::filesystem::exists(path(".app.2.log.seals")));
    appendFile(log, entries(20, 22));
    Outcome sealed = seal(T0 + 2 * Interval + 1);
    EXPECT_EQ(sealed.exitCode, 0) << sealed.err;
    EXPECT_TRUE(std::filesystem::exists(path(".app.1.log.seals")));
    EXPECT_TRUE(std::filesystem::exists(path(".app.2.log.seals")));
    Outcome chain = verify(key, {"--json", first, second, log, "--"});
    EXPECT_EQ(chain.exitCode, 0) << chain.out;
    EXPECT_TRUE(has(chain.out, "\"entries\":4,\"sealed\":4,\"sealed_intact\":4,")) << chain.out;
    EXPECT_TRUE(has(chain.out, "\"entries\":3,\"sealed\":3,\"sealed_intact\":3,")) << chain.out;
    // The archive of the middle file left out: the chain is missing a file.
    Outcome gap = verify(key, {"--json", first, log, "--"});
    EXPECT_EQ(gap.exitCode, 1) << gap.out;
    EXPECT_TRUE(has(gap.out, "\"kind\":\"chain_broken\"")) << gap.out;
}

// Foreign bytes sealed as entries and then moved away by check --repair show as entries
// removed after sealing, with the file that holds them now.
TEST_F(SealTest, AForeignTailMovedAwayByARepairIsNamedWithItsFile) {
    writeFile(log, entries(0, 3) + std::string(EntrySize, '\x55'));
    std::string key = setUp();
    ASSERT_EQ(seal(T0 + Interval + 1).exitCode, 0);
    testkit::RunResult repaired = testkit::runProgram(TALLYSET_EXE, {"check", "--repair", log});
    ASSERT_TRUE(std::filesystem::exists(log + ".foreign-993")) << repaired.out << repaired.err;
    Outcome told = verify(key, {"--json"});
    EXPECT_EQ(told.exitCode, 1);
    EXPECT_TRUE(has(told.out, "\"kind\":\"log_shorter\",\"entry\":3,\"offset\":993,\"count\":1,"))
        << told.out;
    EXPECT_TRUE(has(told.out, "\"kept_in\":\"" + log + ".foreign-993\"")) << told.out;
    Outcome words = verify(key);
    EXPECT_TRUE(
        has(words.out, "(check --repair kept the bytes from there in " + log + ".foreign-993)"))
        << words.out;
}

std::string followedLog;
int followWaits = 0;
// seal --follow's wait: each pause moves the clock on 20 s and appends an entry, the twelfth
// stops the run as a stop signal does.
void followWait(int) {
    fakeNow += 20;
    appendFile(followedLog, entry(100 + followWaits));
    if (++followWaits == 12) noteStopSignal(SIGTERM);
}

// seal --follow seals at each interval's end, every interval once, the entries that came in
// meanwhile, until a stop signal ends it by that signal.
TEST_F(SealTest, FollowSealsAtEachIntervalsEndUntilStopped) {
    writeFile(log, entries(0, 3));
    std::string key = setUp();
    followedLog = log;
    Outcome followed = run(sealMain, {"--follow", log}, T0 + 1, [] {
        followWaits = 0;
        platform.sleepMs = followWait;
    });
    EXPECT_EQ(followed.signal, SIGTERM) << followed.exitCode << followed.err;
    // 12 waits of 20 s from T0 + 1: intervals 0 to 2 ended, each sealed once.
    EXPECT_TRUE(has(followed.out, "sealed interval 0 with ")) << followed.out;
    EXPECT_TRUE(has(followed.out, "sealed interval 2 with ")) << followed.out;
    EXPECT_FALSE(has(followed.out, "sealed interval 3 with ")) << followed.out;
    Outcome told = verify(key, {"--json"}, T0 + 241);
    EXPECT_EQ(told.exitCode, 0) << told.out;
    EXPECT_TRUE(has(told.out, "\"seals\":3,")) << told.out;
    EXPECT_TRUE(has(told.out, "\"entries\":15,")) << told.out;
}

// Across epochs: the first seal of each epoch signs that epoch's interval keys with the epoch's
// key, a run stopped at any step of it is finished by the next, and epochs a sealer slept
// through are signed in turn; verify takes every seal's key through its epoch to the root.
TEST_F(SealTest, EachEpochIsSignedAtItsFirstSealAndAStoppedOneIsFinished) {
    writeFile(log, entries(0, 3));
    std::string key = setUp();
    ASSERT_EQ(seal(T0 + EpochLength * Interval + 1).exitCode, 0); // intervals 0 to 63
    const std::string keyFile = keyPath();
    const std::string sealedState = readFile(keyFile);
    const std::string sealedSeals = readFile(sealsPath());
    auto killAt = [](int n) {
        return [n] {
            callsLeft = n;
            platform.writeAt = killingWriteAt;
            platform.sync = killingSync;
            platform.replace = killingReplace;
            platform.syncFolderOf = killingSyncFolder;
            platform.createPrivate = killingCreatePrivate;
        };
    };
    int reached = 0;
    for (int n = 1; n < 40; ++n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        writeFile(keyFile, sealedState);
        ::chmod(keyFile.c_str(), 0600);
        writeFile(sealsPath(), sealedSeals);
        writeFile(log, entries(0, 5));
        // Interval 64, the first of epoch 1.
        Outcome killed = run(sealMain, {log}, T0 + (EpochLength + 1) * Interval + 1, killAt(n));
        if (killed.exitCode != 77) {
            EXPECT_EQ(killed.exitCode, 0) << killed.err;
            reached = n;
            break;
        }
        EXPECT_EQ(seal(T0 + (EpochLength + 1) * Interval + 3).exitCode, 0);
        Outcome told = verify(key, {"--json"}, T0 + 200 * Interval);
        EXPECT_EQ(told.exitCode, 0) << told.out;
        EXPECT_TRUE(has(told.out, "\"entries\":5,\"sealed\":5,\"sealed_intact\":5,\"seals\":65,"))
            << told.out;
    }
    EXPECT_GT(reached, 2);
    // A sealer that slept through epochs 2 and 3 signs each in turn as it seals their intervals.
    appendFile(log, entries(5, 6));
    ASSERT_EQ(seal(T0 + 5 * EpochLength * Interval + 1).exitCode, 0);
    Outcome told = verify(key, {"--json"}, T0 + 400 * Interval);
    EXPECT_EQ(told.exitCode, 0) << told.out;
    EXPECT_TRUE(has(told.out, "\"seals\":320,\"not_sealed_yet\":0,\"first_interval\":0,"
                              "\"last_interval\":319"))
        << told.out;
    // A seal's epoch key swapped for another epoch's is refused.
    std::string seals = readFile(sealsPath());
    std::vector<std::size_t> starts = sealStarts(seals);
    ASSERT_EQ(starts.size(), 320u);
    std::string swapped = seals;
    swapped.replace(starts[70] + 232, 128, seals, starts[130] + 232, 128);
    writeFile(sealsPath(), swapped);
    Outcome foreign = verify(key, {"--json"}, T0 + 400 * Interval);
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_TRUE(has(foreign.out, "\"kind\":\"seal_other_key\",\"interval\":70")) << foreign.out;
}

} // namespace
