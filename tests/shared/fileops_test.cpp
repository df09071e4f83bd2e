// The file layer that the programs use: the exists test of a whole path, opening and creating,
// and the error state that a later success clears.
#include "platform_fixture.h"

#include "fileops.h"
#include "fileops_dos.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sharedtest::FileLayer;
using testkit::readFile;
using testkit::writeFile;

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
