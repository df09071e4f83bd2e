// A full disk, on a small tmpfs mounted for the test (root only): marklet keeps the log as it
// was, a translator keeps its output on a line end, and both say that the write failed.
#include "testkit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testkit::handEntry;
using testkit::readFile;
using testkit::runProgram;
using testkit::writeFile;

class FullDisk : public testkit::TempDirTest {
  protected:
    // Mounts a tmpfs of size bytes at disk; skips the test when that is not allowed here.
    void mountDisk(const std::string& size) {
        if (::geteuid() != 0) GTEST_SKIP() << "a full disk needs root to mount a small tmpfs";
        disk = path("disk");
        ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
        std::string options = "size=" + size;
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0)
            GTEST_SKIP() << "mounting a tmpfs failed: " << std::strerror(errno);
        mounted = true;
    }
    // Fills what space is left with a file of its own.
    void fillDisk() {
        int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        ::close(fd);
    }
    void TearDown() override {
        if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
        TempDirTest::TearDown();
    }
    std::string disk;
    bool mounted = false;
};

// Marklet on a full disk ends with 253 and "Could not write log entry", the log's bytes as they
// were, though the entry would have begun inside the log's last block.
TEST_F(FullDisk, MarkletLeavesTheLogAsItWas) {
    mountDisk("16k");
    if (!mounted) return;
    std::string log = disk + "/shared.log";
    std::string initial;
    for (int i = 0; i < 12; ++i)
        initial += handEntry(); // 3972 bytes: the next entry crosses 4096
    writeFile(log, initial);
    fillDisk();
    testkit::RunResult run = runProgram(testkit::marklet(), {log, "no room"});
    EXPECT_EQ(run.exitCode, 253);
    EXPECT_TRUE(run.out.ends_with("Could not write log entry\r\n")) << run.out;
    EXPECT_EQ(readFile(log), initial);
}

// A translator whose output fills the disk ends with 6 and "Could not write output file", its
// output the clean run's first lines, ending on a line end.
TEST_F(FullDisk, TranslatorOutputEndsOnALineEnd) {
    std::string log = path("in.log");
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += handEntry({.message = "entry " + std::to_string(i)});
    writeFile(log, bytes);
    ASSERT_EQ(runProgram(testkit::fennix(), {log, path("clean.txt")}).exitCode, 0);
    std::string clean = readFile(path("clean.txt"));

    mountDisk("32k");
    if (!mounted) return;
    std::string output = disk + "/out.txt";
    testkit::RunResult run = runProgram(testkit::fennix(), {log, output});
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_TRUE(run.out.ends_with("Could not write output file\r\n")) << run.out;
    std::string written = readFile(output);
    EXPECT_LT(written.size(), clean.size());
    EXPECT_EQ(clean.compare(0, written.size(), written), 0);
    EXPECT_TRUE(written.empty() || written.ends_with("\r\n")) << written.size();
    EXPECT_EQ(readFile(log), bytes);
}

} // namespace
