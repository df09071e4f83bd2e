// The rotation journal as its readers take it: each record with the content line rotate writes
// after it, and the files found by identity or, for a journal of another system, by what they
// hold.
#include "follower.h"
#include "journal.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testkit::handEntry;
using testkit::readFile;
using testkit::writeFile;

class JournalTest : public testkit::TempDirTest {
  protected:
    std::string log() const { return path("apps.log"); }
    std::string journal() const { return path(".apps.log.rotations"); }
};

std::uint64_t hashOf(const std::string& bytes) {
    return entryCheck(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The journals these tests write are their own and believed: a lookup that tells otherwise fails.
void believed(const FollowNotice& notice) {
    ADD_FAILURE() << "the journal " << notice.file << " is not believed";
}

OsFileIdentity identityOf(int fd) {
    OsFileIdentity identity{};
    EXPECT_EQ(platform.identity(fd, &identity), 0);
    return identity;
}

// rotate's record tells what the two files held; a reader takes the content line only from the
// line right after its record, and an older record without one is read as before.
TEST_F(JournalTest, ARecordCarriesTheContentLineWrittenWithIt) {
    std::string head = handEntry({.message = "header"});
    std::string tail = handEntry({.message = "last"});
    writeFile(log(), head + tail);
    std::string fresh = path(".apps.log.1.0.new");
    std::string newHeader = handEntry({.message = "new header"});
    writeFile(fresh, newHeader);
    int fd = ::open(log().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(recordRotation(fd, log().c_str(), {1, 2}, {1, 3}, path("apps.1.log").c_str(),
                             fresh.c_str()),
              0);
    ::close(fd);
    RotationRecord found{};
    ASSERT_TRUE(findRotation(log().c_str(), {1, 2}, &found, believed));
    EXPECT_TRUE(found.content.known);
    EXPECT_EQ(found.content.rotatedSize, 662);
    EXPECT_EQ(found.content.rotatedHead, hashOf(head));
    EXPECT_EQ(found.content.rotatedTail, hashOf(tail));
    EXPECT_EQ(found.content.successorHead, hashOf(newHeader));
    releaseRotation(&found);

    std::string text = readFile(journal());
    std::size_t content = text.find("content ");
    ASSERT_NE(content, std::string::npos) << text;
    std::string contentLine = text.substr(content, text.find('\n', content) + 1 - content);
    struct Case {
        const char* what;
        std::string journal;
        bool known;
    };
    const Case cases[] = {
        {"an older record", "rotation 1 2 1 3 apps.1.log .apps.log.1.0.new\n", false},
        {"a line between", "rotation 1 2 1 3 apps.1.log .apps.log.1.0.new\nx\n" + contentLine,
         false},
        {"a torn content line",
         "rotation 1 2 1 3 apps.1.log .apps.log.1.0.new\n" +
             contentLine.substr(0, contentLine.size() - 5),
         false},
        {"a content line of its own", contentLine + "rotation 1 2 1 3 a.log .apps.log.1.0.new\n",
         false},
        {"a bad content line",
         "rotation 1 2 1 3 apps.1.log .apps.log.1.0.new\ncontent 662 zz 1 2\n", false},
        {"as written", text, true},
    };
    for (const Case& c : cases) {
        writeFile(journal(), c.journal);
        ASSERT_TRUE(findRotation(log().c_str(), {1, 2}, &found, believed)) << c.what;
        EXPECT_EQ(found.content.known, c.known) << c.what;
        releaseRotation(&found);
    }
}

// A journal of another system: no identity matches here, and the files are found by content;
// where two records are alike the first is taken (read twice rather than passed over), and a
// record of this system's identity is told by identity alone.
TEST_F(JournalTest, AFileIsFoundByIdentityOrByWhatItHolds) {
    std::string header = handEntry({.message = "header"});
    std::string one = handEntry({.message = "one"});
    std::string two = handEntry({.message = "two"});
    std::string newHeader = handEntry({.message = "new header"});
    writeFile(log(), header + one + two);
    int fd = ::open(log().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    OsFileIdentity here = identityOf(fd);
    auto contentOf = [](const std::string& first, const std::string& last, std::size_t size,
                        const std::string& next) {
        char line[160];
        std::snprintf(line, sizeof line, "content %zu %016llx %016llx %016llx\n", size,
                      static_cast<unsigned long long>(hashOf(first)),
                      static_cast<unsigned long long>(hashOf(last)),
                      static_cast<unsigned long long>(hashOf(next)));
        return std::string(line);
    };
    // Rotated at 662 bytes, then again: the second record's file began with the new header.
    writeFile(journal(), "rotation 77 5 77 6 apps.1.log .apps.log.1.0.new\n" +
                             contentOf(header, one, 662, newHeader) +
                             "rotation 77 6 77 7 apps.2.log .apps.log.1.1.new\n" +
                             contentOf(newHeader, newHeader, 331, header));
    RotationRecord found{};
    SoughtFile open{here, fd, 0, 0};
    ASSERT_TRUE(findRotationOf(log().c_str(), &open, &found, believed));
    EXPECT_EQ(found.line, 1);
    EXPECT_FALSE(found.byIdentity);
    EXPECT_TRUE(isRotatedFile(&found, fd, here));
    RotationRecord next{};
    ASSERT_TRUE(findRotationAfter(log().c_str(), &found, &next, believed));
    EXPECT_EQ(next.line, 2);
    releaseRotation(&next);
    releaseRotation(&found);
    // A cursor's place at the end of the rotated file, and one elsewhere in it.
    SoughtFile atEnd{{9, 9}, -1, 662, hashOf(one)};
    ASSERT_TRUE(findRotationOf(log().c_str(), &atEnd, &found, believed));
    EXPECT_EQ(found.line, 1);
    releaseRotation(&found);
    SoughtFile inside{{9, 9}, -1, 331, hashOf(header)};
    EXPECT_FALSE(findRotationOf(log().c_str(), &inside, &found, believed));
    // What another file holds is not the rotated file's.
    writeFile(path("other.log"), header + two);
    int other = ::open(path("other.log").c_str(), O_RDONLY);
    SoughtFile another{identityOf(other), other, 0, 0};
    EXPECT_FALSE(findRotationOf(log().c_str(), &another, &found, believed));
    ::close(other);
    // A record of this system: found by identity, and told by identity alone.
    writeFile(journal(), "rotation 1 1 1 2 apps.0.log .apps.log.1.0.new\n" +
                             contentOf(header, two, 993, newHeader) + "rotation " +
                             std::to_string(here.device) + " " + std::to_string(here.inode) +
                             " 77 8 apps.1.log .apps.log.1.1.new\n" +
                             contentOf(header, two, 993, newHeader));
    ASSERT_TRUE(findRotationOf(log().c_str(), &open, &found, believed));
    EXPECT_EQ(found.line, 2);
    EXPECT_TRUE(found.byIdentity);
    found.rotated = {1, 1};
    EXPECT_FALSE(isRotatedFile(&found, fd, here)) << "the content of a file of this system";
    releaseRotation(&found);
    ::close(fd);
}

// A journal that others than its owner may write is not believed: a lookup reads it as no
// journal and hands the command a notice that names the journal and why, once a run however
// often the journal is looked up; the command says it (no word of it is printed below).
TEST_F(JournalTest, AJournalOthersMayWriteIsToldOnceAndReadAsNone) {
    static std::vector<std::pair<FollowEvent, std::string>> doubts;
    doubts.clear();
    auto keepDoubt = [](const FollowNotice& notice) {
        doubts.emplace_back(notice.what, notice.file);
    };
    writeFile(log(), handEntry({.message = "header"}));
    writeFile(journal(), "rotation 1 2 1 3 apps.1.log .apps.log.1.0.new\n");
    ASSERT_EQ(::chmod(journal().c_str(), 0646), 0);
    RotationRecord found{};
    EXPECT_FALSE(findRotation(log().c_str(), {1, 2}, &found, keepDoubt));
    EXPECT_FALSE(findRotationTo(log().c_str(), {1, 3}, &found, keepDoubt));
    ASSERT_EQ(doubts.size(), 1u);
    EXPECT_EQ(doubts[0].first, FollowEvent::journalWritable);
    EXPECT_EQ(doubts[0].second, journal());
    EXPECT_STREQ(journalDoubtText(doubts[0].first),
                 "others than its owner may write it, so it is not believed: its rotations are "
                 "ignored");
    ASSERT_EQ(::chmod(journal().c_str(), 0644), 0);
    EXPECT_TRUE(findRotation(log().c_str(), {1, 2}, &found, keepDoubt));
    releaseRotation(&found);
    EXPECT_EQ(doubts.size(), 1u);
}

// The notices a follower's archive hands to the command, kept for a test to look at.
std::vector<FollowNotice> told;
void keepNotice(const FollowNotice& notice) {
    told.push_back(notice);
}

// The seam's open of every file refused, as a share that denies the archive would.
std::int64_t openDenied(const char*, OsAccess, bool) {
    return -EACCES;
}

// An archive that is there but cannot be opened (denied, or no memory for its name) is told as
// unread with the system's error, for the command to name; nothing of it is read and nothing is
// printed below the command.
TEST_F(JournalTest, AnArchiveThatCannotBeOpenedIsToldWithItsError) {
    std::string archive = path("apps.1.log");
    writeFile(archive, handEntry({.message = "rotated"}));
    RotationRecord record{};
    record.rotated = {1, 2};
    record.archive = archive.data();
    record.archiveBeside = true;
    record.content = {true, EntrySize, 1, 2, 3};
    const PlatformCalls saved = platform;
    platform.openNoLink = openDenied;
    platform.open = openDenied;
    told.clear();
    LogScan scan{};
    bool opened = openJournalArchive(&record, 0, keepNotice, &scan);
    platform = saved;
    EXPECT_FALSE(opened);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].what, FollowEvent::archiveUnreadable);
    EXPECT_EQ(std::string(told[0].file), archive);
    EXPECT_EQ(told[0].error, EACCES);
}

// An archive of the journal that is not read is told, never opened: why, which file, and how many
// entries it leaves unwritten from the place asked for (unknown without a content line).
TEST_F(JournalTest, AnArchiveThatIsNotReadIsToldWithWhatItLeaves) {
    constexpr std::int64_t Rotated = 5 * EntrySize;
    writeFile(path("other.log"), handEntry({.message = "another file"}));
    ASSERT_EQ(::symlink(path("other.log").c_str(), path("link.log").c_str()), 0);
    struct Case {
        const char* name;
        bool beside;
        bool contentKnown;
        std::int64_t from;
        FollowEvent what;
        std::int64_t left;
    } cases[] = {
        {"gone.log", true, true, 0, FollowEvent::archiveGone, 5},
        {"gone.log", true, true, 2 * EntrySize, FollowEvent::archiveGone, 3},
        {"gone.log", true, true, 2 * EntrySize + 1, FollowEvent::archiveGone, 3},
        {"gone.log", true, true, Rotated, FollowEvent::archiveGone, 0},
        {"gone.log", true, false, 0, FollowEvent::archiveGone, 0},
        {"link.log", true, true, 0, FollowEvent::archiveIsLink, 5},
        {"other.log", true, true, EntrySize, FollowEvent::archiveNotTheLog, 4},
        {"other.log", true, false, 0, FollowEvent::archiveNotTheLog, 0},
        {"other.log", false, true, 0, FollowEvent::archiveElsewhere, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.from));
        std::string archive = path(c.name);
        RotationRecord record{};
        record.rotated = {1, 2};
        record.archive = archive.data();
        record.archiveBeside = c.beside;
        record.content = {c.contentKnown, Rotated, 1, 2, 3};
        told.clear();
        LogScan scan{};
        EXPECT_FALSE(openJournalArchive(&record, c.from, keepNotice, &scan));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].what, c.what);
        EXPECT_EQ(std::string(told[0].file), archive);
        EXPECT_EQ(told[0].countKnown, c.contentKnown);
        EXPECT_EQ(told[0].left, c.left);
        EXPECT_EQ(told[0].from, c.from);
    }
}

} // namespace
