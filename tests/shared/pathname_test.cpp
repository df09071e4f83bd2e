// Names beside a file and names joined to its folder take the folder part by one rule, whether
// the path is spelled for Linux or for Windows, in bytes or in wide characters.
#include "pathname.h"

#include "platform_fixture.h"

#include <string>

namespace {

void* noMemory(std::size_t) {
    return nullptr;
}

class PathNames : public sharedtest::PlatformTest {};

TEST_F(PathNames, ANameBesideOrJoinedTakesThePathsFolderPartByOneRule) {
    struct Case {
        const char* path;
        std::size_t folder;
        const char* beside; // nameBeside(path, ".new")
        const char* joined; // joinToFolderOf(path, "r.log.1")
    };
    const Case cases[] = {
        {"r.log", 0, ".r.log.new", "r.log.1"},
        {"/var/log/r.log", 9, "/var/log/.r.log.new", "/var/log/r.log.1"},
        {"/r.log", 1, "/.r.log.new", "/r.log.1"},
        {"logs\\r.log", 5, "logs\\.r.log.new", "logs\\r.log.1"},
        {"C:r.log", 2, "C:.r.log.new", "C:r.log.1"},
        {"C:\\logs/r.log", 8, "C:\\logs/.r.log.new", "C:\\logs/r.log.1"},
        {"logs/", 5, "logs/..new", "logs/r.log.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folderPartLength(c.path), c.folder);
        std::wstring wide(c.path, c.path + std::string(c.path).size());
        EXPECT_EQ(folderPartLength(wide.c_str()), c.folder);
        char* beside = nameBeside(c.path, ".new");
        ASSERT_NE(beside, nullptr);
        EXPECT_STREQ(beside, c.beside);
        platform.release(beside);
        // Only the length given of the name is taken.
        char* joined = joinToFolderOf(c.path, "r.log.1 and more", 7);
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined, c.joined);
        platform.release(joined);
    }
    platform.allocate = noMemory;
    EXPECT_EQ(nameBeside("logs/r.log", ".new"), nullptr);
    EXPECT_EQ(joinToFolderOf("logs/r.log", "x", 1), nullptr);
}

} // namespace
