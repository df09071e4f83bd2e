// The fuzzer's kept inputs and the harness they run through.
#include "harness.h"
#include "platform.h"
#include "testkit.h"

#include <filesystem>
#include <string>

namespace {

// Every input kept under regressions/ passes the fuzzer's harness, built with this compiler;
// the sample logs made by make-samples.sh are among them, so a replay of nothing is a failure.
TEST(FuzzRegressions, EveryKeptInputPassesTheHarness) {
    int replayed = 0;
    int samples = 0;
    for (const auto& item : std::filesystem::directory_iterator(REGRESSIONS_DIR)) {
        std::string extension = item.path().extension().string();
        if (!item.is_regular_file() || extension == ".md" || extension == ".sh") continue;
        if (item.path().filename().string().starts_with("sample-")) ++samples;
        std::string bytes = testkit::readFile(item.path().string());
        const char* broken =
            translateLogBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(broken, nullptr) << item.path() << ": " << broken;
        ++replayed;
    }
    RecordProperty("replayed", replayed);
    EXPECT_GE(samples, 5) << "the sample logs are missing from " << REGRESSIONS_DIR;
    EXPECT_GT(replayed, 0) << "no kept input was replayed";
}

// The harness hands the platform table back as it found it, so later tests see real files.
TEST(FuzzRegressions, HarnessRestoresThePlatformTable) {
    std::string entry = testkit::handEntry() + testkit::handEntry().substr(0, 1);
    ASSERT_EQ(translateLogBytes(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()),
              nullptr);
    EXPECT_EQ(platform.open, nativePlatform.open);
    EXPECT_EQ(platform.readAt, nativePlatform.readAt);
    EXPECT_EQ(platform.append, nativePlatform.append);
    EXPECT_EQ(platform.tryLock, nativePlatform.tryLock);
}

} // namespace
