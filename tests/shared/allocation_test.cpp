// The library's memory through the seam: a growing list doubles, takes what is asked when that
// is more, and stays as it was when memory is refused or its size would overflow; a text copy is
// ended by a zero byte and is null without memory; zeroed items are zero.
#include "allocation.h"

#include "platform_fixture.h"

#include <cstdint>
#include <cstring>

namespace {

bool refuse = false;
std::size_t lastAsked = 0;

void* countedReallocate(void* memory, std::size_t size) {
    lastAsked = size;
    return refuse ? nullptr : nativePlatform.reallocate(memory, size);
}
void* countedAllocate(std::size_t size) {
    return refuse ? nullptr : nativePlatform.allocate(size);
}

class Allocation : public sharedtest::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        refuse = false;
        lastAsked = 0;
        platform.reallocate = countedReallocate;
        platform.allocate = countedAllocate;
    }
};

TEST_F(Allocation, AGrowingArrayDoublesOrTakesWhatIsAskedAndStaysWhenRefused) {
    struct Case {
        const char* what;
        std::size_t room, itemSize, least;
        bool refused;
        bool grown;
        std::size_t roomAfter;
    };
    const Case cases[] = {
        {"first room", 0, 8, 3, false, true, 3},
        {"doubled", 4, 8, 5, false, true, 8},
        {"more than double", 4, 8, 20, false, true, 20},
        {"room enough: nothing moves", 8, 8, 8, false, true, 8},
        {"memory refused", 4, 8, 5, true, false, 4},
        {"bytes overflow", 4, SIZE_MAX / 4, 5, false, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t room = c.room;
        std::size_t bytes = c.room * (c.itemSize < 64 ? c.itemSize : 1);
        void* items = room == 0 ? nullptr : nativePlatform.allocate(bytes);
        if (items != nullptr) std::memset(items, 'k', bytes);
        void* before = items;
        refuse = c.refused;
        lastAsked = 0;
        EXPECT_EQ(growArray(&items, &room, c.itemSize, c.least), c.grown);
        EXPECT_EQ(room, c.roomAfter);
        if (!c.grown) {
            EXPECT_EQ(items, before);
        }
        if (c.grown && c.room < c.least) {
            EXPECT_EQ(lastAsked, c.roomAfter * c.itemSize);
            // The items there before are kept.
            for (std::size_t i = 0; i < bytes; ++i)
                ASSERT_EQ(static_cast<char*>(items)[i], 'k');
        }
        nativePlatform.release(items);
    }
}

TEST_F(Allocation, ATextCopyIsEndedAndIsNullWithoutMemory) {
    char* copy = copyText("key file name and more", 13);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "key file name");
    platform.release(copy);
    refuse = true;
    EXPECT_EQ(copyText("key", 3), nullptr);
}

TEST_F(Allocation, ZeroedItemsAreZeroAndNullWithoutMemoryOrOnOverflow) {
    constexpr std::size_t Count = 5, Size = 24;
    auto* items = static_cast<unsigned char*>(allocateZeroed(Count, Size));
    ASSERT_NE(items, nullptr);
    for (std::size_t i = 0; i < Count * Size; ++i)
        ASSERT_EQ(items[i], 0);
    platform.release(items);
    EXPECT_EQ(allocateZeroed(SIZE_MAX / 4, 8), nullptr);
    refuse = true;
    EXPECT_EQ(allocateZeroed(Count, Size), nullptr);
}

} // namespace
