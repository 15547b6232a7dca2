// The GSM 06.10 round trip of a recording, measured at the decoder's limits.
#include "instruments/gsm_headroom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/correctly_rounded.h"
#include "instruments/gsm_codec.h"

namespace synthplay {

// The whole recording is encoded once and then decoded through one fresh stream, block by block in
// order, so each frame's prediction starts from the previous frame.
std::int64_t gsmClippedSamples(std::span<const std::int16_t> pcm) {
    const std::vector<std::uint8_t> compressed = encodeGsm(pcm);
    GsmStream stream;
    std::array<std::int16_t, kGsmBlockSamples> decoded;
    std::int64_t clipped = 0;
    for (std::size_t at = 0; at < compressed.size(); at += kGsmBlockBytes) {
        stream.decodeBlock(std::span<const std::uint8_t, kGsmBlockBytes>(compressed.data() + at, kGsmBlockBytes),
                           decoded);
        // The padding after the recording's end counts as well: it is played.
        for (const std::int16_t s : decoded) clipped += (s >= kGsmDecodedHighest || s <= kGsmDecodedLowest) ? 1 : 0;
    }
    return clipped;
}

std::optional<double> gsmCutAvoidingClip(std::span<const std::int16_t> pcm) {
    std::vector<std::int16_t> scaled(pcm.size());
    // The grid starts at one step, so the unscaled recording is never tried. Adding 0.5 is exact
    // in binary, so the last step is exactly 24 dB.
    for (double cut = kGsmCutStepDb; cut <= kGsmMostCutDb; cut += kGsmCutStepDb) {
        const double gain = exactPow(10.0, -cut / 20.0);
        std::transform(pcm.begin(), pcm.end(), scaled.begin(),
                       [&](std::int16_t s) { return static_cast<std::int16_t>(std::lround(s * gain)); });
        // Each step encodes and decodes the whole scaled recording again.
        if (gsmClippedSamples(scaled) == 0) return cut;
    }
    return std::nullopt;
}

}  // namespace synthplay
