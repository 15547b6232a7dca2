// Storage of the process-wide sample rate.
#include "engine/sample_rate.h"

namespace synthplay {

double sampleRate = 44100.0;

}  // namespace synthplay
