// A small file replaced whole: the new version takes the name only once it is whole, with the
// rights asked for, under the hidden name asked for; and a failure of any step before that
// leaves the old version whole under its name and no hidden file beside it.
#include "logcreate.h"

#include "platform_fixture.h"
#include "testkit.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using testkit::readFile;
using testkit::writeFile;

// The one call of a test that fails, and how.
enum class Failing { none, rights, writeRights, write, stalledWrite, sync, replace, folderSync };
// Read by the replacement calls below each time they run, so a test can switch a failure on just
// before the call it tries and off right after it.
Failing failing = Failing::none;

// Like the other replacements, it reports a failure as a negative errno value and otherwise passes
// the call on to the native platform. The cases expect the error back as a positive number.
std::int64_t failedOwnership(OsFile from, OsFile to) {
    return failing == Failing::rights ? -EACCES : nativePlatform.copyOwnership(from, to);
}
std::int64_t failedWritesToOwner(OsFile file) {
    return failing == Failing::writeRights ? -EPERM : nativePlatform.keepWritesToOwner(file);
}
std::int64_t failedWrite(OsFile file, const void* data, std::size_t count, std::int64_t offset) {
    // Writes at offset 0 still succeed, so the failure always strikes a hidden file that already
    // holds some bytes: at most 3 land, and the next write is refused.
    if (failing == Failing::write && offset > 0) return -ENOSPC;
    // A write that takes nothing and reports no error. The writer must give up here, as trying
    // again would never end.
    if (failing == Failing::stalledWrite && offset > 0) return 0;
    // Short writes everywhere else: the pieces still land whole, a few bytes at a time.
    return nativePlatform.writeAt(file, data, count < 3 ? count : 3, offset);
}
std::int64_t failedSync(OsFile file) {
    return failing == Failing::sync ? -EIO : nativePlatform.sync(file);
}
std::int64_t failedReplace(const char* from, const char* to) {
    return failing == Failing::replace ? -EXDEV : nativePlatform.replace(from, to);
}
std::int64_t failedFolderSync(const char* path) {
    return failing == Failing::folderSync ? -EIO : nativePlatform.syncFolderOf(path);
}

class ReplaceWhole : public sharedtest::PlatformTest {
  protected:
    // The replacements go in after the base set-up, and failing is reset first so that no test
    // starts with a failure left over from another.
    void SetUp() override {
        PlatformTest::SetUp();
        failing = Failing::none;
        platform.copyOwnership = failedOwnership;
        platform.keepWritesToOwner = failedWritesToOwner;
        platform.writeAt = failedWrite;
        platform.sync = failedSync;
        platform.replace = failedReplace;
        platform.syncFolderOf = failedFolderSync;
    }

    // The names in the test's folder, without the entries for itself and its parent. Comparing the
    // whole set finds a hidden file left behind under any name, including a per-run name the test
    // cannot know.
    std::set<std::string> names() {
        std::set<std::string> found;
        DIR* folder = opendir(dir.c_str());
        while (dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") found.insert(name);
        }
        closedir(folder);
        return found;
    }
};

TEST_F(ReplaceWhole, AFailureBeforeTheNameIsTakenLeavesTheOldFileWholeAndNoHiddenFile) {
    struct Case {
        const char* what;
        Failing failing;
        bool ownName; // the fixed hidden name, else the per-run one
        bool withRights;
        WholeCreate answer;
        int error;
    };
    // The two rights failures are paired with withRights, since those steps matter only when
    // rights are asked for. Failures up to the sync answer notWritten and a failed rename answers
    // notPlaced. An error of 0 in the table means that only some non-zero error is asked for, as
    // the stalled write has no errno of its own.
    const Case cases[] = {
        {"owner's rights", Failing::rights, false, true, WholeCreate::notWritten, EACCES},
        {"writes kept to the owner", Failing::writeRights, true, true, WholeCreate::notWritten,
         EPERM},
        {"the second piece's write", Failing::write, false, false, WholeCreate::notWritten, ENOSPC},
        {"a write that makes no way", Failing::stalledWrite, true, false, WholeCreate::notWritten,
         0},
        {"the sync, per-run name", Failing::sync, false, false, WholeCreate::notWritten, EIO},
        {"the sync, own name", Failing::sync, true, false, WholeCreate::notWritten, EIO},
        {"the rename, per-run name", Failing::replace, false, true, WholeCreate::notPlaced, EXDEV},
        {"the rename, own name", Failing::replace, true, false, WholeCreate::notPlaced, EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = path("state");
        writeFile(target, "old state\n");
        const std::string hidden = path(".state.new");
        // A killed run's leftover at the fixed name is no reason to fail, nor left behind.
        if (c.ownName) writeFile(hidden, "leftover");
        // The old file itself serves as the owner whose rights are copied. It is opened in every
        // case, but passed on only where rights are asked for; otherwise -1 goes in its place.
        OsFile owner = platform.open(target.c_str(), OsAccess::readOnly, false);
        ASSERT_GE(owner, 0);
        const std::string head = "new ", tail = "state, longer than before\n";
        // The content comes in two pieces, each with its size, which must land one after the
        // other; a null name asks for the per-run hidden name.
        WholeWrite what = {c.ownName ? hidden.c_str() : nullptr,
                           {head.data(), tail.data()},
                           {head.size(), tail.size()},
                           c.withRights ? owner : -1,
                           c.withRights};
        failing = c.failing;
        int error = -1;
        EXPECT_EQ(replaceWholeFile(target.c_str(), &what, &error), c.answer);
        if (c.error != 0)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_NE(error, 0);
        // The failure is switched off before the clean-up and the checks, so it covers the one
        // call only.
        failing = Failing::none;
        platform.close(owner);
        EXPECT_EQ(readFile(target), "old state\n");
        EXPECT_EQ(names(), std::set<std::string>{"state"});
        // Each case starts by writing the old file anew, so none builds on what the last one left.
        unlink(target.c_str());
    }
}

TEST_F(ReplaceWhole, TheNewVersionTakesTheNameWholeWithTheRightsAskedFor) {
    struct Case {
        const char* what;
        bool ownName;
        bool oldThere;
        Failing failing;
        WholeCreate answer;
    };
    // When only the folder's sync fails, the rename has already happened: the answer is notDurable
    // with EIO, yet the new content must stand under the name.
    const Case cases[] = {
        {"per-run name over an old file", false, true, Failing::none, WholeCreate::created},
        {"own name, no file before", true, false, Failing::none, WholeCreate::created},
        {"folder not synced: in place but said", false, true, Failing::folderSync,
         WholeCreate::notDurable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = path("state");
        if (c.oldThere) writeFile(target, "old state, longer than the new\n");
        writeFile(path("owner"), "");
        OsFile owner = platform.open(path("owner").c_str(), OsAccess::readOnly, false);
        ASSERT_GE(owner, 0);
        const std::string hidden = path(".state.new");
        const std::string only = "new state\n";
        // The first piece is null but has a size of 7. It must be skipped whatever its size says,
        // so the file holds the second piece alone.
        WholeWrite what = {c.ownName ? hidden.c_str() : nullptr,
                           {nullptr, only.data()},
                           {7, only.size()},
                           owner,
                           true};
        failing = c.failing;
        // Starts at -1 so that a success has to set it to 0 itself.
        int error = -1;
        EXPECT_EQ(replaceWholeFile(target.c_str(), &what, &error), c.answer);
        EXPECT_EQ(error, c.failing == Failing::none ? 0 : EIO);
        failing = Failing::none;
        platform.close(owner);
        EXPECT_EQ(readFile(target), only);
        // The word struct is needed because the function stat has the same name as the type.
        struct stat status {};
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        // Octal 022 is the write bit of the group and that of all others; neither may be set on
        // the new file.
        EXPECT_EQ(status.st_mode & 022, 0U) << "others may write it";
        EXPECT_EQ(names(), (std::set<std::string>{"owner", "state"}));
        // The next case may ask for no file under the name beforehand, so both files are removed
        // at the end of each round.
        unlink(target.c_str());
        unlink(path("owner").c_str());
    }
}

// The hidden file is held until it is placed, so that a check that looks at it meanwhile sees
// a live run's file, and rotate may place it later itself.
TEST_F(ReplaceWhole, AHiddenWholeFileIsHeldOpenUntilPlaced) {
    const std::string target = path("log");
    writeFile(target, "old");
    const std::string bytes = "header";
    // One piece of content, no owner and no rights asked for, under the per-run name.
    WholeWrite what = {nullptr, {bytes.data(), nullptr}, {bytes.size(), 0}, -1, false};
    HiddenFile made;
    int error = -1;
    // Must end the test on failure, since the lines after it read the file by made.name.
    ASSERT_EQ(createHiddenWhole(target.c_str(), &what, &made, &error), HiddenCreate::made);
    EXPECT_EQ(error, 0);
    ASSERT_NE(made.name, nullptr);
    EXPECT_EQ(readFile(made.name), bytes);
    int state = -1;
    // The hidden file already has its full content, but it must count as live as long as made
    // holds it, and the target still has its old bytes.
    EXPECT_EQ(testHiddenFile(made.name, true, &state), HiddenState::live);
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(placeHiddenOver(&made, target.c_str(), false, &error), WholeCreate::created);
    // Once placed, the hidden name no longer exists, so the record must give it up; a later use of
    // it would look for a file that has moved.
    EXPECT_EQ(made.name, nullptr);
    EXPECT_EQ(readFile(target), bytes);
    EXPECT_EQ(names(), std::set<std::string>{"log"});
}

} // namespace
