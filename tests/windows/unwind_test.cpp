// Exceptions that leave the C++ library's own code. The plugin catches std::bad_alloc from a string
// that grows (a reload short of memory) on the game's main thread, and the game carries on after
// it: the unwinder must find its way through std::string's members, and the catching frame must
// get back the values that it keeps in the registers a callee saves.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Seven values that live across the call, more than the registers a call may change can hold.
__attribute__((noinline)) uint64_t ReserveAndSum(std::string& text, std::size_t size, uint64_t seed, bool* caught) {
    const uint64_t a = seed * 3, b = seed * 5, c = seed * 7, d = seed * 11, e = seed * 13, f = seed * 17,
                   g = seed * 19;
    try {
        text.reserve(size);  // past max_size(): std::length_error from std::string's own code
    } catch (const std::length_error&) {
        *caught = true;
    }
    return a ^ (b << 1) ^ (c << 2) ^ (d << 3) ^ (e << 4) ^ (f << 5) ^ (g << 6);
}

TEST(WinUnwindTest, AnExceptionFromStdStringsOwnCodeReachesItsCatchWithTheFrameIntact) {
    std::string text = "kept";
    volatile uint64_t seed = 0x1234567;  // unknown to the compiler: the values are computed
    const uint64_t s = seed;
    bool caught = false;
    const uint64_t sum = ReserveAndSum(text, text.max_size() + 1, s, &caught);
    EXPECT_TRUE(caught);
    EXPECT_EQ(sum, (s * 3) ^ (s * 5 << 1) ^ (s * 7 << 2) ^ (s * 11 << 3) ^ (s * 13 << 4) ^ (s * 17 << 5) ^ (s * 19 << 6));
    EXPECT_EQ(text, "kept");
}

}  // namespace
