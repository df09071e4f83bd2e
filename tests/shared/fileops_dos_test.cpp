// The DOS-style file operations: the name list test, the end test, and reads and writes of
// words, texts and lines with their answers and error state under short and failed system calls.
#include "platform_fixture.h"

#include "fileops_dos.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sharedtest::FileLayer;
using testkit::readFile;
using testkit::writeFile;

// Symbolic links are followed, so the answer depends on what a link leads to: a linked file counts
// and a linked folder does not.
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
    // Spaces, commas and semicolons separate names, and a run of them counts as one separator. A
    // list without a single name answers 0. The test folder's own path must hold none of these
    // characters, or its names would be split.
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

// The end is reached when the position equals the size, without a read having to fail first: 0 of
// 0 is the end, 2 of 3 is not.
TEST_F(FileLayer, AtEndAnswersAtOnceOnAnEmptyFileAndNotAtTheLastByte) {
    FileHandle empty = openWith("empty", "");
    EXPECT_EQ(atEnd(empty), 1);
    EXPECT_EQ(lastError(), 0);
    closeFile(empty);

    FileHandle file = openWith("abc", "abc");
    EXPECT_EQ(atEnd(file), 0);
    // readBytes puts a NUL after what it read, so a buffer needs one byte more than the count.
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
    // Answering the end without a usable file lets a loop that reads until atEnd stop instead of
    // running forever.
    EXPECT_EQ(atEnd(noFile), 1);
    EXPECT_NE(lastError(), 0);
    FileHandle file = openWith("abc", "abc");
    // The calls of the platform table report failure as a negative errno value, which lastError
    // then gives back as positive.
    platform.size = [](OsFile) -> std::int64_t { return -EIO; };
    EXPECT_EQ(atEnd(file), 1);
    EXPECT_EQ(lastError(), EIO);
    // Puts the real calls back before the file is closed.
    platform = nativePlatform;
    closeFile(file);
}

TEST_F(FileLayer, ReadWordGivesTheLoneLastByteThenZeroWithoutError) {
    // The length is given with the bytes. The low byte comes first, so 0x34 0x12 reads as 0x1234,
    // and the lone 0xFF becomes the low byte of 0x00FF.
    FileHandle file = openWith("words", std::string("\x34\x12\xFF", 3));
    EXPECT_EQ(readWord(file), 0x1234);
    EXPECT_EQ(readWord(file), 0x00FF);
    EXPECT_EQ(lastError(), 0);
    // A zero word past the end looks the same as a stored zero and sets no error, so a caller has
    // to ask atEnd to tell them apart.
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
    // Five bytes are asked for and two are left: the text is shorter, which is no error.
    EXPECT_STREQ(readBytes(file, buffer, 5), "de");
    EXPECT_STREQ(readBytes(file, buffer, 5), "");
    EXPECT_EQ(lastError(), 0);
    closeFile(file);
}

// A system that hands over fewer bytes than asked, or fails, and the answers that show it.
std::int64_t shortRead(OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
    // A request for one byte is passed on whole, since an answer of 0 would mean the end of the
    // file.
    return nativePlatform.readAt(file, buffer, count > 1 ? count - 1 : count, offset);
}
std::int64_t failedCall(OsFile, void*, std::size_t, std::int64_t) {
    return -EIO;
}

TEST_F(FileLayer, ReadsComeUpShortOrFailAsTheSystemAnswers) {
    FileHandle file = openWith("data", "abcdef");
    platform.readAt = shortRead;
    // Of two bytes asked for, one arrives and becomes the low byte. The position moves by that one
    // only, so the next read starts at 'b' and gets two of its three bytes.
    EXPECT_EQ(readWord(file), 'a');
    char buffer[8];
    EXPECT_STREQ(readBytes(file, buffer, 3), "bc");
    EXPECT_EQ(lastError(), 0);
    platform.readAt = failedCall;
    // Old text in the buffer shows that a failed read ends it at its start and does not leave it
    // as it was.
    std::strcpy(buffer, "stale");
    EXPECT_STREQ(readBytes(file, buffer, 3), "");
    EXPECT_EQ(lastError(), EIO);
    EXPECT_EQ(readWord(file), 0);
    EXPECT_EQ(lastError(), EIO);
    platform = nativePlatform;
    EXPECT_STREQ(readBytes(file, buffer, 3), "def"); // a failed read moved nothing
    closeFile(file);
}

// Kept outside the test because the hook below captures nothing.
int systemWrites;

// writeText and writeTextZ answer the bytes written, the closing NUL included for the latter,
// while the other three answer 1 for success whatever their size.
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
    // The low byte goes first: 0x46 is 'F' and 0x47 is 'G'.
    EXPECT_EQ(writeWord(file, 0x4746), 1);
    EXPECT_EQ(writeLine(file, "line"), 1);
    // One call for each write that had bytes, so the text of a line and its CR LF go out together.
    EXPECT_EQ(systemWrites, 5);
    EXPECT_EQ(closeFile(file), 1);
    // 2 + 3 + 1 + 2 + 6 = 14 bytes. The length is needed because of the NUL after "abcd".
    EXPECT_EQ(readFile(path("out")), std::string("abcd\0eFGline\r\n", 14));
}

std::int64_t shortWrite(OsFile file, const void* data, std::size_t count, std::int64_t at) {
    // The count must be at least 1, or the subtraction would wrap round. That holds as an empty
    // text makes no call.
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
    // Four bytes with the NUL, of which three are written.
    EXPECT_EQ(writeTextZ(file, "abc"), 3);
    EXPECT_EQ(writeChar(file, 'x'), 0);
    // One of the two bytes did reach the file, yet the answer is 0: these writes succeed whole or
    // not at all. A short write and a failed one answer alike here, and only lastError tells them
    // apart.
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

} // namespace
