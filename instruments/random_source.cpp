// Storage of the shared random state.
#include "instruments/random_source.h"

namespace synthplay {

std::int32_t randomState = 1;

}  // namespace synthplay
