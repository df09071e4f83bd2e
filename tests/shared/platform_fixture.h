// A temporary folder per test and a platform table that each test may change: whatever a test
// stubs is put back, and the default key is in force again, before the next test starts.
#pragma once

#include "cipher.h"
#include "fileops.h"
#include "platform.h"
#include "testkit.h"

#include <string>

namespace sharedtest {

inline const char* noSetting(const char*) {
    return nullptr;
}

// Puts the default key in force, as a run without any key setting has it.
inline void loadDefaultKey() {
    PlatformCalls saved = platform;
    platform.setting = noSetting;
    loadCipherKey();
    platform = saved;
}

class PlatformTest : public testkit::TempDirTest {
  protected:
    void TearDown() override {
        platform = nativePlatform;
        loadDefaultKey();
        TempDirTest::TearDown();
    }
};

// A PlatformTest that opens files it has just written.
class FileLayer : public PlatformTest {
  protected:
    FileHandle openWith(const std::string& name, const std::string& bytes,
                        OpenMode mode = sharedReadWrite) {
        testkit::writeFile(path(name), bytes);
        FileHandle file = openFile(path(name).c_str(), mode);
        EXPECT_NE(file, noFile);
        return file;
    }
};

} // namespace sharedtest
