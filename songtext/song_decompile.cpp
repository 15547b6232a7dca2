// Writing song bytes as readable song text that compiles back to the same bytes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "engine/device_registry.h"
#include "engine/song_data.h"
#include "core/random_source.h"
#include "instruments/sampler_block.h"
#include "songtext/musical_time.h"
#include "songtext/number_text.h"
#include "songtext/param_values.h"
#include "songtext/parameter_names.h"
#include "songtext/song_text.h"

namespace synthplay::songtext {

namespace {

constexpr std::size_t kHexBytesPerLine = 32;

// Lines with a trailing comment line their comments up here.
constexpr std::size_t kCommentColumn = 40;

// The plain form writes every value as a bare number and every event on its
// own line; the readable form uses units, names and `note` lines.
enum class Form { Plain, Readable };

// A channel's name in text: after its first device and its index ("analog1",
// "drums2"); the last channel is the master.
std::string channelName(const SongData& song, std::size_t index) {
    if (index + 1 == song.channels.size()) return "master";
    const ChannelData& c = song.channels[index];
    std::string base = "bus";
    if (!c.devices.empty()) {
        switch (c.devices.front().type) {
        case DeviceType::FmSynth: base = "fm"; break;
        case DeviceType::AnalogSynth: base = "analog"; break;
        case DeviceType::Sampler: base = "drums"; break;
        case DeviceType::Distortion: base = "distortion"; break;
        case DeviceType::Equalizer: base = "eq"; break;
        case DeviceType::Crusher: base = "crusher"; break;
        case DeviceType::Delay: base = "delay"; break;
        case DeviceType::Reverb: base = "reverb"; break;
        case DeviceType::Chorus: base = "chorus"; break;
        case DeviceType::Compressor: base = "compressor"; break;
        case DeviceType::Panner: base = "panner"; break;
        }
    }
    return base + std::to_string(index);
}

class Writer {
public:
    // `faults` holds, per channel and device, why its block does not load (empty when it does).
    Writer(const SongData& song, Form form, const std::vector<std::vector<std::string>>& faults)
        : song(song), form(form), faults(faults) {}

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

    std::string channelName(std::size_t index) const {
        return form == Form::Readable ? songtext::channelName(song, index) : "ch" + std::to_string(index);
    }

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
        for (std::size_t d = 0; d < c.devices.size(); ++d) {
            if (!faults[index][d].empty()) line("  # does not load: " + faults[index][d]);
            device(c.devices[d], d);
        }
        const bool sorted = std::is_sorted(c.events.begin(), c.events.end(),
                                           [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
        if (!sorted) line("  keep-order", "the events are not in time order");
        const std::vector<std::optional<std::size_t>> ends =
            sorted && form == Form::Readable ? noteLines(c.events) : std::vector<std::optional<std::size_t>>();
        std::vector<bool> written(c.events.size(), false);
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            if (written[i]) continue;
            if (!ends.empty() && ends[i]) {
                note(c.events[i], c.events[*ends[i]]);
                written[*ends[i]] = true;
            } else {
                event(c.events[i]);
            }
        }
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
        const bool usualLength = d.block.size() == parameterTable(d.type).size() * 4;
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
            const auto parameter = static_cast<std::int32_t>(i);
            line("    set " + parameterWord(d.type, parameter) + " " +
                     valueText(d.type, parameter, value, ParamSource::Block),
                 valueComment(d.type, parameter, value, ParamSource::Block));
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
        for (const AutomationPoint& p : l.points) {
            line("    point " + position(p.time) + " " + valueText(type, l.parameter, p.value, ParamSource::Automation),
                 valueComment(type, l.parameter, p.value, ParamSource::Automation));
        }
    }

    // A parameter value: with its unit or name when the readable form reads back exactly.
    std::string valueText(DeviceType type, std::int32_t parameter, float value, ParamSource source) const {
        const ParamRow* row = parameterRow(type, parameter);
        if (form == Form::Plain || !row) return formatFloat(value);
        return songtext::valueText(*row, value, source);
    }
    // For a bare number that has a unit, what it means, in a comment.
    std::string valueComment(DeviceType type, std::int32_t parameter, float value, ParamSource source) const {
        const ParamRow* row = parameterRow(type, parameter);
        if (form == Form::Plain || !row || valueText(type, parameter, value, source) != formatFloat(value)) return {};
        return approximateText(*row, value, source);
    }

    // For each note-on, the plain note-off that ends it (the next event of the
    // same note, later than the note-on); with `strict`, only offs that come
    // after every event before them in time.
    static std::vector<std::optional<std::size_t>> pairNotes(const std::vector<NoteEvent>& events, bool strict) {
        std::vector<std::optional<std::size_t>> ends(events.size());
        std::array<std::optional<std::size_t>, 256> open;  // the latest unended note-on of each note
        for (std::size_t i = 0; i < events.size(); ++i) {
            const NoteEvent& e = events[i];
            if (e.note < 0 || e.note > 255) continue;
            std::optional<std::size_t>& on = open[static_cast<std::size_t>(e.note)];
            if (on && e.kind == NoteEvent::NoteOff && e.velocity == 0 && e.time > events[*on].time &&
                (!strict || events[i - 1].time < e.time || i - 1 == *on)) {
                ends[*on] = i;
            }
            on.reset();
            if (e.kind == NoteEvent::NoteOn) on = i;
        }
        return ends;
    }

    // Whether the compiler, which puts a note's off right after its on and then
    // sorts the events by time keeping their order, gives back these events.
    static bool reproduces(const std::vector<NoteEvent>& events, const std::vector<std::optional<std::size_t>>& ends) {
        std::vector<std::size_t> order;
        std::vector<bool> placed(events.size(), false);
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (placed[i]) continue;
            order.push_back(i);
            if (ends[i]) {
                order.push_back(*ends[i]);
                placed[*ends[i]] = true;
            }
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return events[a].time < events[b].time; });
        for (std::size_t k = 0; k < order.size(); ++k) {
            const NoteEvent& a = events[order[k]];
            const NoteEvent& b = events[k];
            if (a.time != b.time || a.kind != b.kind || a.note != b.note || a.velocity != b.velocity) return false;
        }
        return true;
    }

    // The note-offs that `note` lines can stand for, by note-on; none when even
    // the strict pairing would not give the events back.
    static std::vector<std::optional<std::size_t>> noteLines(const std::vector<NoteEvent>& events) {
        for (const bool strict : {false, true}) {
            std::vector<std::optional<std::size_t>> ends = pairNotes(events, strict);
            if (reproduces(events, ends)) return ends;
        }
        return std::vector<std::optional<std::size_t>>(events.size());
    }

    void note(const NoteEvent& on, const NoteEvent& off) {
        std::string length = "@" + std::to_string(static_cast<std::int64_t>(off.time) - on.time);
        if (song.tempo > 0) {
            const Clock clock{song.tempo, song.sampleRate};
            const std::optional<Beats> start = beatsAt(on.time, clock);
            const std::optional<Beats> end = beatsAt(off.time, clock);
            if (start && end) {
                const Beats beats = makeBeats(end->numerator * start->denominator - start->numerator * end->denominator,
                                              end->denominator * start->denominator);
                if (beats.numerator > 0 && frameAt(*start + beats, clock) == off.time) length = lengthText(beats);
            }
        }
        line("  note " + position(on.time) + " " + noteText(on.note) + " " + length +
             (on.velocity == 127 ? "" : " " + std::to_string(on.velocity)));
    }

    const SongData& song;
    const Form form;
    const std::vector<std::vector<std::string>>& faults;
    std::ostringstream out;
    std::int64_t blockBytesTotal = 0;  // what the block-bytes lines written so far ask for
};

// Why each device's block would not load, by building the devices as a song does.
std::vector<std::vector<std::string>> blockFaults(const SongData& song) {
    std::vector<std::vector<std::string>> faults;
    RandomSource random;
    for (const ChannelData& c : song.channels) {
        std::vector<std::string>& channelFaults = faults.emplace_back();
        for (const DeviceEntry& d : c.devices) {
            std::string& fault = channelFaults.emplace_back();
            try {
                const std::unique_ptr<Device> device = createDevice(d.type, DeviceContext{static_cast<double>(song.sampleRate), random});
                device->loadParams(d.block.data(), static_cast<int>(d.block.size()));
            } catch (const ParamBlockError& e) {
                fault = std::string(e.what()) + " (byte " + std::to_string(e.offset) + " of the block)";
            }
        }
    }
    return faults;
}

}  // namespace

std::string decompileSongAs(const SongData& song, bool readable) {
    const std::vector<std::vector<std::string>> faults = blockFaults(song);
    return Writer(song, readable ? Form::Readable : Form::Plain, faults).text();
}

DecompileResult decompileChecked(std::span<const std::uint8_t> bytes) {
    DecompileResult result;
    SongData song;
    try {
        song = parseSongData(bytes);
    } catch (const SongFormatError& e) {
        const std::string fault = "byte " + std::to_string(e.offset) + ": " + e.what();
        result.text = "# This file is not a song: " + fault + "\n";
        result.faults.push_back(fault);
        return result;
    }
    const std::vector<std::vector<std::string>> faults = blockFaults(song);
    for (std::size_t c = 0; c < faults.size(); ++c) {
        for (std::size_t d = 0; d < faults[c].size(); ++d) {
            if (!faults[c][d].empty()) {
                result.faults.push_back("channel " + std::to_string(c) + " device " + std::to_string(d) + ": " +
                                        faults[c][d]);
            }
        }
    }
    result.text = Writer(song, Form::Readable, faults).text();
    // The readable form must compile back to the very bytes; should any
    // reading fail to, the plain form, which always does, is written instead.
    if (result.faults.empty()) {
        bool same = false;
        try {
            same = compileSongText(result.text, "decompiled.txt", {}) ==
                   std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        } catch (const TextError&) {
        }
        if (!same) result.text = Writer(song, Form::Plain, faults).text();
    }
    return result;
}

std::string decompileSong(std::span<const std::uint8_t> bytes) {
    parseSongData(bytes);  // invalid song data throws here, as callers expect
    return decompileChecked(bytes).text;
}

}  // namespace synthplay::songtext
