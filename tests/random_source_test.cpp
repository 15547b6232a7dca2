// The shared random sequence is part of the sound: its first draws are fixed.
#include <gtest/gtest.h>

#include "core/random_source.h"

using namespace synthplay;

TEST(RandomSource, FirstDrawsFromStateOne) {
    struct Draw { std::int32_t state; int multiple; };
    const Draw expected[] = {
        {22695477, 222}, {2133350137, 247}, {711188365, 250},
        {1499217457, 37}, {-1455043035, -30}, {-297471063, -48},
    };
    RandomSource random;
    for (const Draw& d : expected) {
        const double value = random.next();
        EXPECT_EQ(random.state, d.state);
        EXPECT_EQ(value, d.multiple * 0.003921568859368563);
    }
}

TEST(RandomSource, MultipleOf255GivesExactZero) {
    // 255 * 22695477 wraps to a multiple of 255 only if the product is; pick the
    // state so that the *next* state is a multiple of 255: state 0 stays 0.
    RandomSource random;
    random.state = 0;
    EXPECT_EQ(random.next(), 0.0);
}

TEST(RandomSource, AdvancedEqualsThatManyDraws) {
    // Jumping ahead is how a parallel render starts a channel where a one-thread
    // render would have left the sequence.
    for (const std::int32_t start : {1, -7, 2133350137, 0}) {
        RandomSource random;
        random.state = start;
        for (std::uint64_t k = 0; k <= 1000; ++k) {
            ASSERT_EQ(RandomSource::advanced(start, k), random.state) << "start " << start << " draws " << k;
            random.next();
        }
    }
    // The order is at most 2^30: a jump by it or a multiple returns home from an odd state.
    EXPECT_EQ(RandomSource::advanced(12345, std::uint64_t{1} << 30), 12345);
}
