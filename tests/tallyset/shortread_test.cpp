// show over a share that hands over fewer bytes a read than were asked for: every way show reads
// a log (forward, the last entries looked for from the end, newest first, a count) writes the
// same lines as over whole reads; an entry read in pieces is read on, never shown zero-padded.
#include "child_main.h"
#include "commands.h"
#include "frame.h"
#include "platform.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using testkit::handEntry;
using testkit::writeFile;

class ShortReadTest : public testkit::TempDirTest {};

// At most readPiece bytes a read, however many were asked for;
// readPiece 0 reads whole.
std::size_t readPiece = 0;
std::int64_t pieceRead(OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
    if (readPiece != 0 && count > readPiece) count = readPiece;
    return nativePlatform.readAt(file, buffer, count, offset);
}

int showMain(int argc, char** argv) {
    startPlatform();
    setProgramName("tallyset");
    return showCommand(argc, argv);
}

testkit::ChildMainRun showWithPieces(const std::vector<std::string>& args, std::size_t piece) {
    std::vector<std::string> line = {"show", "--format", "csv"};
    line.insert(line.end(), args.begin(), args.end());
    return testkit::runMainInChild(showMain, line, [piece](int) {
        int quiet = ::open("/dev/null", O_WRONLY); // the damage named is not what is compared
        ::dup2(quiet, STDERR_FILENO);
        ::close(quiet);
        optind = 0;
        readPiece = piece;
        platform.readAt = pieceRead;
    });
}

TEST_F(ShortReadTest, EveryWayOfReadingShowsTheSameLinesInPieces) {
    std::string entries;
    for (int i = 0; i < 40; ++i)
        entries += handEntry({.second = static_cast<std::uint16_t>(i % 60),
                              .message = "entry number " + std::to_string(i)});
    const std::string whole = path("whole.log");
    const std::string torn = path("torn.log");
    writeFile(whole, entries);
    writeFile(torn, entries + handEntry({.message = "torn"}).substr(0, 200));
    const std::vector<std::vector<std::string>> ways = {
        {}, {"-n", "3"}, {"--reverse"}, {"--reverse", "-n", "2"}, {"--count"}, {"-g", "number 3"},
    };
    for (const std::string& log : {whole, torn})
        for (const auto& way : ways) {
            std::vector<std::string> args = way;
            args.push_back(log);
            auto expected = showWithPieces(args, 0);
            ASSERT_NE(expected.console, "");
            for (std::size_t piece : {std::size_t{1}, std::size_t{40}, std::size_t{330}}) {
                SCOPED_TRACE(log + " " + testing::PrintToString(way) + " piece " +
                             std::to_string(piece));
                auto run = showWithPieces(args, piece);
                EXPECT_EQ(run.exitCode, expected.exitCode);
                EXPECT_EQ(run.console, expected.console);
            }
        }
}

} // namespace
