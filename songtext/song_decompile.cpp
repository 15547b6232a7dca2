// Writing song bytes as readable song text that compiles back to the same bytes.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "engine/device_registry.h"
#include "engine/song_data.h"
#include "instruments/sampler_block.h"
#include "songtext/musical_time.h"
#include "songtext/number_text.h"
#include "songtext/parameter_names.h"
#include "songtext/song_text.h"

namespace synthplay::songtext {

namespace {

constexpr std::size_t kHexBytesPerLine = 32;

// Lines with a trailing comment line their comments up here.
constexpr std::size_t kCommentColumn = 40;

class Writer {
public:
    explicit Writer(const SongData& song) : song(song) {}

    std::string text() {
        header();
        for (std::size_t c = 0; c < song.channels.size(); ++c) channel(song.channels[c], c);
        return out.str();
    }

private:
    void line(const std::string& text, const std::string& comment = {}) {
        out << text;
        if (!comment.empty()) {
            out << std::string(kCommentColumn > text.size() ? kCommentColumn - text.size() : 1, ' ') << "# " << comment;
        }
        out << '\n';
    }

    // A frame as BAR:BEAT+N/D when such a position names exactly it, else @FRAME.
    std::string position(std::int32_t frame) const {
        if (song.tempo > 0) {
            if (std::optional<std::string> musical = musicalPosition(frame, Clock{song.tempo, song.sampleRate}, 4)) {
                return *musical;
            }
        }
        return "@" + std::to_string(frame);
    }

    static std::string channelName(std::size_t index) { return "ch" + std::to_string(index); }

    void header() {
        line("# " + std::to_string(song.channels.size()) + " channels; the last one is the master output.");
        line("tempo " + std::to_string(song.tempo) + (song.tempo > 0 ? "" : " raw"));
        line("rate " + std::to_string(song.sampleRate));
    }

    void channel(const ChannelData& c, std::size_t index) {
        std::string chain;
        for (const DeviceEntry& d : c.devices) {
            chain += (chain.empty() ? ": " : ", ") + std::string(deviceTypeName(d.type));
        }
        out << '\n';
        line("channel " + channelName(index), "channel " + std::to_string(index) + chain);
        if (std::bit_cast<std::uint32_t>(c.gain) != std::bit_cast<std::uint32_t>(1.0f)) {
            line("  gain " + formatFloat(c.gain));
        }
        for (const ChannelRoute& r : c.routes) {
            std::string text = "  route " + channelName(static_cast<std::size_t>(r.source));
            if (r.target != 0) text += " buffer " + std::to_string(r.target);
            if (std::bit_cast<std::uint32_t>(r.gain) != std::bit_cast<std::uint32_t>(1.0f)) {
                text += " gain " + formatFloat(r.gain);
            }
            line(text);
        }
        for (std::size_t d = 0; d < c.devices.size(); ++d) device(c.devices[d], d);
        const bool sorted = std::is_sorted(c.events.begin(), c.events.end(),
                                           [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
        if (!sorted) line("  keep-order", "the events are not in time order");
        for (const NoteEvent& e : c.events) event(e);
        for (const LaneData& l : c.lanes) lane(l, c.devices[static_cast<std::size_t>(l.deviceIndex)].type);
    }

    void device(const DeviceEntry& d, std::size_t index) {
        const std::string name = deviceTypeName(d.type);
        const std::size_t floats = d.block.size() / 4;
        const bool zeroTail = std::all_of(d.block.begin() + static_cast<std::ptrdiff_t>(floats * 4), d.block.end(),
                                          [](std::uint8_t b) { return b == 0; });
        if (d.type == DeviceType::Sampler) {
            line("  device " + name, "device " + std::to_string(index) + samplerSummary(d.block));
            hex(d.block);
            return;
        }
        line("  device " + name, "device " + std::to_string(index));
        const bool usualLength = d.block.size() == parameterNames(d.type).size() * 4;
        const auto length = static_cast<std::int64_t>(d.block.size());
        if (!zeroTail || (!usualLength && length > kMaxBlockBytesTotal - blockBytesTotal)) {
            hex(d.block);
            return;
        }
        if (!usualLength) {
            line("    block-bytes " + std::to_string(d.block.size()));
            blockBytesTotal += length;
        }
        for (std::size_t i = 0; i < floats; ++i) {
            float value;
            std::memcpy(&value, d.block.data() + 4 * i, 4);
            line("    set " + parameterWord(d.type, static_cast<std::int32_t>(i)) + " " + formatFloat(value));
        }
    }

    // What a sampler block holds, for the reader: its recording's length and rate.
    static std::string samplerSummary(const std::vector<std::uint8_t>& block) {
        if (block.empty()) return ": no sample";
        try {
            const SamplerBlock s = readSamplerBlock(block);
            return ": " + std::to_string(s.pcmBytes / 2) + " samples at " + std::to_string(s.samplesPerSec) + " Hz, " +
                   std::to_string(s.codecBlocks()) + " codec blocks";
        } catch (const ParamBlockError& e) {
            return std::string(": not a playable sample (") + e.what() + ")";
        }
    }

    void hex(const std::vector<std::uint8_t>& bytes) {
        for (std::size_t start = 0; start < bytes.size(); start += kHexBytesPerLine) {
            std::string text = "    hex ";
            const std::size_t end = std::min(bytes.size(), start + kHexBytesPerLine);
            for (std::size_t i = start; i < end; ++i) {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(bytes[i]));
                text += digits;
            }
            line(text);
        }
    }

    void event(const NoteEvent& e) {
        const std::string at = position(e.time);
        const std::string note = noteText(e.note);
        if (e.kind == NoteEvent::NoteOn) {
            line("  on " + at + " " + note + (e.velocity == 127 ? "" : " " + std::to_string(e.velocity)));
        } else if (e.kind == NoteEvent::NoteOff && e.velocity == 0) {
            line("  off " + at + " " + note);
        } else {
            line("  event " + at + " " + std::to_string(e.kind) + " " + note + " " + std::to_string(e.velocity));
        }
    }

    void lane(const LaneData& l, DeviceType type) {
        const std::string parameter = l.parameter >= 0 ? parameterWord(type, l.parameter) : std::to_string(l.parameter);
        line("  automate " + std::to_string(l.deviceIndex) + " " + parameter);
        for (const AutomationPoint& p : l.points) line("    point " + position(p.time) + " " + formatFloat(p.value));
    }

    const SongData& song;
    std::ostringstream out;
    std::int64_t blockBytesTotal = 0;  // what the block-bytes lines written so far ask for
};

}  // namespace

std::string decompileSong(std::span<const std::uint8_t> bytes) {
    const SongData song = parseSongData(bytes);
    return Writer(song).text();
}

}  // namespace synthplay::songtext
