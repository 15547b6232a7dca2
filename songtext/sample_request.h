// What a song text's `sample` line asks for, and the resolver outside the compiler that answers it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace synthplay::songtext {

// What the `sample` line asks of the recording, applied after mixing to mono
// and resampling, in this order: trim, gain, normalize.
struct SampleOptions {
    std::optional<double> trimStart;  // seconds from the recording's start
    std::optional<double> trimEnd;    // seconds from the recording's start, after trimStart
    double gainDb = 0.0;
    bool normalize = false;  // the loudest sample to full scale
};

// A sampler's recording: mono 16-bit samples at `rate` frames per second.
struct Recording {
    std::vector<std::int16_t> samples;
    std::int32_t rate = 0;  // frames per second
};

// One `sample` line's question.
struct SampleRequest {
    std::string name;                // as the line writes it, without quotes
    std::filesystem::path textFile;  // the text or included file the line is in (relative names start beside it)
    std::int32_t songRate = 0;       // the rate the recording is wanted at
    SampleOptions options;
};

// The answer: the recording at the song's rate, shaped as the line asks, and
// the file it came from (empty when it came from no file).
struct ResolvedSample {
    Recording recording;
    std::filesystem::path file;
};

// Finds, decodes and shapes the recording a `sample` line names. The compiler
// reads no files itself: its caller decides where sounds come from. Throws
// std::runtime_error with the cause; the compiler puts the line's place in front.
using SampleResolver = std::function<ResolvedSample(const SampleRequest& request)>;

}  // namespace synthplay::songtext
