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
