// The file layer: exists tests, create, the end test, reads and writes with their answers and
// error state, short and failed system calls, and buffered handles cut back to whole lines.
#include "platform_fixture.h"

#include "fileops.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sharedtest::PlatformTest;
using testkit::readFile;
using testkit::writeFile;

class FileLayer : public PlatformTest {
  protected:
    FileHandle openWith(const std::string& name, const std::string& bytes,
                        OpenMode mode = sharedReadWrite) {
        writeFile(path(name), bytes);
        FileHandle file = openFile(path(name).c_str(), mode);
        EXPECT_NE(file, noFile);
        return file;
    }
};

TEST_F(FileLayer, FileExistsFindsOnlyRegularFilesAndNeedsEveryName) {
    writeFile(path("a.log"), "a");
    writeFile(path("b.log"), "b");
    writeFile(path(".hidden"), "h");
    writeFile(path("*"), ""); // no wildcards: only a file of that name is found
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(path("a.log").c_str(), path("link.log").c_str()), 0);
    ASSERT_EQ(::symlink(path("folder").c_str(), path("folder.link").c_str()), 0);
    struct Case {
        std::string names;
        int found;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"   ", 0},
        {" ;, ", 0},
        {path("a.log"), 1},
        {path("a.log") + ";" + path("b.log"), 1},
        {path("a.log") + ";" + path("missing"), 0},
        {path("missing") + ";" + path("a.log"), 0},
        {"  " + path("a.log") + " ,;" + path("b.log") + " ", 1},
        {path("folder"), 0},
        {path("missing"), 0},
        {path(".hidden"), 1},
        {path("link.log"), 1},
        {path("folder.link"), 0},
        {path("*"), 1},
        {path("?"), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileExists(c.names.c_str(), 0), c.found) << c.names;
}

TEST_F(FileLayer, IsExistingFileTakesThePathWholeWithBlanksAndCommas) {
    ASSERT_EQ(::mkdir(path("my logs").c_str(), 0700), 0);
    std::string log = path("my logs/apps, old;1.log");
    writeFile(log, "x");
    EXPECT_EQ(isExistingFile(log.c_str()), 1);
    EXPECT_EQ(fileExists(log.c_str(), 0), 0); // the list splits it into names that are not there
    EXPECT_EQ(isExistingFile(path("my logs").c_str()), 0);
    EXPECT_EQ(isExistingFile(path("my logs/apps").c_str()), 0);
}

TEST_F(FileLayer, OpenOrCreateOpensAnExistingPathWithBlanksAtItsEndOrCreatesIt) {
    std::string log = path("my, apps.log");
    OpenedAs how;
    FileHandle created = openOrCreate(log.c_str(), sharedReadWrite, sharedReadWrite, &how);
    ASSERT_NE(created, noFile);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(how, OpenedAs::created);
    EXPECT_EQ(writeText(created, "first"), 5);
    EXPECT_EQ(closeFile(created), 1);

    FileHandle opened = openOrCreate(log.c_str(), sharedReadWrite, sharedReadWrite, &how);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(how, OpenedAs::existing);
    EXPECT_EQ(writeText(opened, "+next"), 5);
    EXPECT_EQ(closeFile(opened), 1);
    EXPECT_EQ(readFile(log), "first+next");

    // Another process creates the file between the test and the create.
    static int tests;
    tests = 0;
    platform.isRegularFile = [](const char* name) -> std::int64_t {
        return ++tests == 1 ? 0 : nativePlatform.isRegularFile(name);
    };
    FileHandle raced = openOrCreate(log.c_str(), sharedReadWrite, sharedReadWrite, &how);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(how, OpenedAs::createdByAnother);
    EXPECT_EQ(atEnd(raced), 1);
    EXPECT_EQ(closeFile(raced), 1);
    EXPECT_EQ(readFile(log), "first+next");

    // A name taken by something the exists test never finds (a hidden or system file where
    // there are such) is neither opened nor emptied.
    platform.isRegularFile = [](const char*) -> std::int64_t { return 0; };
    EXPECT_EQ(openOrCreate(log.c_str(), sharedReadWrite, sharedReadWrite, &how), noFile);
    EXPECT_NE(lastError(), 0);
    EXPECT_EQ(readFile(log), "first+next");
}

TEST_F(FileLayer, CreateNewRefusesAnExistingNameAndKeepsItsContent) {
    for (const char* name : {"apps.log", ".hidden"}) {
        writeFile(path(name), "keep me");
        EXPECT_EQ(createNew(path(name).c_str(), 0), noFile) << name;
        EXPECT_NE(lastError(), 0) << name;
        EXPECT_EQ(readFile(path(name)), "keep me") << name;
    }
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
    EXPECT_EQ(createNew(path("folder").c_str(), 0), noFile);
    EXPECT_EQ(createNew(path("no such folder/apps.log").c_str(), 0), noFile);
    EXPECT_NE(lastError(), 0);
}

TEST_F(FileLayer, CreateNewGivesReadAndWriteForEveryoneLessTheUmask) {
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        mode_t saved = ::umask(mask);
        std::string name = path("new" + std::to_string(mask) + ".log");
        FileHandle file = createNew(name.c_str(), 0);
        ::umask(saved);
        ASSERT_NE(file, noFile);
        EXPECT_EQ(lastError(), 0);
        // Open for reading and writing at offset 0.
        EXPECT_EQ(writeText(file, "ab"), 2);
        EXPECT_EQ(seekStart(file), 1);
        EXPECT_EQ(readWord(file), 0x6261);
        EXPECT_EQ(closeFile(file), 1);
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
    }
}

TEST_F(FileLayer, AtEndAnswersAtOnceOnAnEmptyFileAndNotAtTheLastByte) {
    FileHandle empty = openWith("empty", "");
    EXPECT_EQ(atEnd(empty), 1);
    EXPECT_EQ(lastError(), 0);
    closeFile(empty);

    FileHandle file = openWith("abc", "abc");
    EXPECT_EQ(atEnd(file), 0);
    char buffer[4];
    readBytes(file, buffer, 2);
    EXPECT_EQ(atEnd(file), 0); // at the last byte
    readBytes(file, buffer, 1);
    EXPECT_EQ(atEnd(file), 1);
    EXPECT_EQ(seekStart(file), 1);
    EXPECT_EQ(atEnd(file), 0);
    EXPECT_EQ(seekEnd(file), 1);
    EXPECT_EQ(atEnd(file), 1);
    closeFile(file);
}

TEST_F(FileLayer, AtEndAnswersEndAndSetsTheErrorWhenThereIsNoAnswer) {
    EXPECT_EQ(atEnd(noFile), 1);
    EXPECT_NE(lastError(), 0);
    FileHandle file = openWith("abc", "abc");
    platform.size = [](OsFile) -> std::int64_t { return -EIO; };
    EXPECT_EQ(atEnd(file), 1);
    EXPECT_EQ(lastError(), EIO);
    platform = nativePlatform;
    closeFile(file);
}

TEST_F(FileLayer, ReadWordGivesTheLoneLastByteThenZeroWithoutError) {
    FileHandle file = openWith("words", std::string("\x34\x12\xFF", 3));
    EXPECT_EQ(readWord(file), 0x1234);
    EXPECT_EQ(readWord(file), 0x00FF);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(readWord(file), 0);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(readWord(noFile), 0);
    EXPECT_NE(lastError(), 0);
    closeFile(file);
}

TEST_F(FileLayer, ReadBytesEndsTheTextAfterTheBytesRead) {
    FileHandle file = openWith("text", "abcde");
    char buffer[8] = "xxxxxxx";
    EXPECT_STREQ(readBytes(file, buffer, 3), "abc");
    EXPECT_STREQ(readBytes(file, buffer, 5), "de");
    EXPECT_STREQ(readBytes(file, buffer, 5), "");
    EXPECT_EQ(lastError(), 0);
    closeFile(file);
}

// A system that hands over fewer bytes than asked, or fails, and the answers that show it.
std::int64_t shortRead(OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
    return nativePlatform.readAt(file, buffer, count > 1 ? count - 1 : count, offset);
}
std::int64_t failedCall(OsFile, void*, std::size_t, std::int64_t) {
    return -EIO;
}

TEST_F(FileLayer, ReadsComeUpShortOrFailAsTheSystemAnswers) {
    FileHandle file = openWith("data", "abcdef");
    platform.readAt = shortRead;
    EXPECT_EQ(readWord(file), 'a');
    char buffer[8];
    EXPECT_STREQ(readBytes(file, buffer, 3), "bc");
    EXPECT_EQ(lastError(), 0);
    platform.readAt = failedCall;
    std::strcpy(buffer, "stale");
    EXPECT_STREQ(readBytes(file, buffer, 3), "");
    EXPECT_EQ(lastError(), EIO);
    EXPECT_EQ(readWord(file), 0);
    EXPECT_EQ(lastError(), EIO);
    platform = nativePlatform;
    EXPECT_STREQ(readBytes(file, buffer, 3), "def"); // a failed read moved nothing
    closeFile(file);
}

int systemWrites;

TEST_F(FileLayer, WritesPutTheirBytesInOneCallEachAndAnEmptyTextInNone) {
    systemWrites = 0;
    platform.writeAt = [](OsFile file, const void* data, std::size_t count, std::int64_t at) {
        ++systemWrites;
        return nativePlatform.writeAt(file, data, count, at);
    };
    FileHandle file = openWith("out", "");
    EXPECT_EQ(writeText(file, ""), 0);
    EXPECT_EQ(systemWrites, 0);
    EXPECT_EQ(writeText(file, "ab"), 2);
    EXPECT_EQ(writeTextZ(file, "cd"), 3);
    EXPECT_EQ(writeChar(file, 'e'), 1);
    EXPECT_EQ(writeWord(file, 0x4746), 1);
    EXPECT_EQ(writeLine(file, "line"), 1);
    EXPECT_EQ(systemWrites, 5);
    EXPECT_EQ(closeFile(file), 1);
    EXPECT_EQ(readFile(path("out")), std::string("abcd\0eFGline\r\n", 14));
}

std::int64_t shortWrite(OsFile file, const void* data, std::size_t count, std::int64_t at) {
    return nativePlatform.writeAt(file, data, count - 1, at);
}
std::int64_t failedWrite(OsFile, const void*, std::size_t, std::int64_t) {
    return -ENOSPC;
}

TEST_F(FileLayer, AShortWriteIsAnsweredWithoutErrorAndAFailedOneWithIt) {
    FileHandle file = openWith("out", "");
    platform.writeAt = shortWrite;
    EXPECT_EQ(writeText(file, "abc"), 2);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(writeTextZ(file, "abc"), 3);
    EXPECT_EQ(writeChar(file, 'x'), 0);
    EXPECT_EQ(writeWord(file, 1), 0);
    EXPECT_EQ(writeLine(file, "l"), 0);
    EXPECT_EQ(lastError(), 0);
    platform.writeAt = failedWrite;
    EXPECT_EQ(writeText(file, "abc"), -1);
    EXPECT_EQ(lastError(), ENOSPC);
    EXPECT_EQ(writeTextZ(file, "abc"), -1);
    EXPECT_EQ(writeChar(file, 'x'), 0);
    EXPECT_EQ(lastError(), ENOSPC);
    EXPECT_EQ(writeWord(file, 1), 0);
    EXPECT_EQ(lastError(), ENOSPC);
    EXPECT_EQ(writeLine(file, "l"), 0);
    EXPECT_EQ(lastError(), ENOSPC);
    platform = nativePlatform;
    EXPECT_EQ(writeText(noFile, "abc"), -1);
    EXPECT_NE(lastError(), 0);
    EXPECT_EQ(closeFile(file), 1);
}

TEST_F(FileLayer, ALaterSuccessfulOperationClearsTheErrorState) {
    writeFile(path("there"), "x");
    EXPECT_EQ(openFile(path("missing").c_str(), sharedReadWrite), noFile);
    EXPECT_NE(lastError(), 0);
    EXPECT_EQ(fileExists("  ", 0), 0); // a text without a name leaves the state as it was
    EXPECT_NE(lastError(), 0);
    EXPECT_EQ(fileExists(path("there").c_str(), 0), 1);
    EXPECT_EQ(lastError(), 0);

    EXPECT_EQ(closeFile(noFile), 0);
    EXPECT_NE(lastError(), 0);
    FileHandle file = openFile(path("there").c_str(), sharedReadWrite);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(seekEnd(noFile), 0);
    EXPECT_NE(lastError(), 0);
    EXPECT_EQ(seekEnd(file), 1);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(closeFile(file), 1);
    EXPECT_EQ(lastError(), 0);
}

} // namespace
