// Writing song bytes as readable song text that compiles back to the same bytes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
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

// Whether a name can be written as one word of song text and read back as
// it is: quoted when it holds spaces, never holding a quote or a line break.
bool writableName(const std::string& name) {
    if (name.empty() || name.front() == '-' || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
    return name.find_first_of("\"\n") == std::string::npos;
}

std::string nameWord(const std::string& name) {
    const bool plain = name.find_first_of(" \t\r") == std::string::npos && name.front() != '#';
    return plain ? name : "\"" + name + "\"";
}

// A pattern name made from a channel name: letters, digits and '-' only.
std::string patternStem(const std::string& name) {
    std::string stem;
    for (const char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') stem += c;
    }
    if (stem.empty() || !std::isalpha(static_cast<unsigned char>(stem.front()))) stem = "part" + stem;
    return stem;
}

// What a chain holds, for the comment after a channel line.
std::string chainWord(DeviceType type) {
    switch (type) {
    case DeviceType::FmSynth: return "fm";
    case DeviceType::AnalogSynth: return "analog";
    case DeviceType::Sampler: return "drums";
    case DeviceType::Distortion: return "distortion";
    case DeviceType::Equalizer: return "eq";
    case DeviceType::Crusher: return "crusher";
    case DeviceType::Delay: return "delay";
    case DeviceType::Reverb: return "reverb";
    case DeviceType::Chorus: return "chorus";
    case DeviceType::Compressor: return "compressor";
    case DeviceType::Panner: return "panner";
    }
    return "bus";
}

class Writer {
public:
    // `faults` holds, per channel and device, why its block does not load (empty when it does).
    Writer(const SongData& song, Form form, const std::vector<std::vector<std::string>>& faults)
        : song(song), form(form), faults(faults) {}

    std::string text() {
        header();
        std::string whole = out.str();
        for (std::size_t c = 0; c < song.channels.size(); ++c) {
            out.str("");
            definitions.clear();
            channel(song.channels[c], c);
            // A channel's new patterns are written just before it.
            whole += definitions + out.str();
        }
        return whole;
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

    // The channel's name from the song's names, when it has one that text can hold.
    std::optional<std::string> channelName(std::size_t index) const {
        if (index >= song.names.channels.size() || !writableName(song.names.channels[index])) return std::nullopt;
        return song.names.channels[index];
    }
    std::string channelRef(std::size_t index) const {
        const std::optional<std::string> name = channelName(index);
        return name ? nameWord(*name) : std::to_string(index);
    }
    std::optional<std::string> deviceLabel(std::size_t channel, std::size_t device) const {
        if (channel >= song.names.deviceLabels.size() || device >= song.names.deviceLabels[channel].size()) {
            return std::nullopt;
        }
        const std::string& label = song.names.deviceLabels[channel][device];
        if (!writableName(label)) return std::nullopt;
        return label;
    }

    void header() {
        line("# " + std::to_string(song.channels.size()) + " channels; the last one is the master output.");
        if (!song.names.title.empty() && song.names.title.find_first_of("\"\n") == std::string::npos) {
            line("title \"" + song.names.title + "\"");
        }
        line("tempo " + std::to_string(song.tempo) + (song.tempo > 0 ? "" : " raw"));
        line("rate " + std::to_string(song.sampleRate));
    }

    // One event line of a channel, before it is written: where it lies and what it says.
    struct Item {
        enum class Kind { Note, On, Off, Raw } kind = Kind::Raw;
        std::int32_t frame = 0;
        std::optional<Beats> at;  // its position in beats, when text names it so
        int note = 0;
        int velocity = 0;
        int rawKind = 0;
        std::string length;  // of a note line
    };

    std::string itemText(const Item& item, const std::string& at, int transpose) const {
        const std::string note = noteText(item.note - transpose);
        switch (item.kind) {
        case Item::Kind::Note:
            return "note " + at + " " + note + " " + item.length +
                   (item.velocity == 127 ? "" : " " + std::to_string(item.velocity));
        case Item::Kind::On: return "on " + at + " " + note + (item.velocity == 127 ? "" : " " + std::to_string(item.velocity));
        case Item::Kind::Off: return "off " + at + " " + note;
        case Item::Kind::Raw: break;
        }
        return "event " + at + " " + std::to_string(item.rawKind) + " " + note + " " + std::to_string(item.velocity);
    }

    void channel(const ChannelData& c, std::size_t index) {
        std::string chain;
        for (const DeviceEntry& d : c.devices) {
            chain += (chain.empty() ? ": " : ", ") + std::string(deviceTypeName(d.type));
        }
        out << '\n';
        const std::optional<std::string> name = channelName(index);
        const std::string kind = c.devices.empty() ? "bus" : chainWord(c.devices.front().type);
        line(name ? "channel " + nameWord(*name) : "channel",
             "channel " + std::to_string(index) + (name ? "" : " (" + kind + ")") + chain);
        if (std::bit_cast<std::uint32_t>(c.gain) != std::bit_cast<std::uint32_t>(1.0f)) {
            line("  gain " + formatFloat(c.gain));
        }
        for (const ChannelRoute& r : c.routes) {
            std::string text = "  route " + channelRef(static_cast<std::size_t>(r.source));
            if (r.target != 0) text += " buffer " + std::to_string(r.target);
            if (std::bit_cast<std::uint32_t>(r.gain) != std::bit_cast<std::uint32_t>(1.0f)) {
                text += " gain " + formatFloat(r.gain);
            }
            line(text);
        }
        for (std::size_t d = 0; d < c.devices.size(); ++d) {
            if (!faults[index][d].empty()) line("  # does not load: " + faults[index][d]);
            device(c.devices[d], index, d);
        }
        const bool sorted = std::is_sorted(c.events.begin(), c.events.end(),
                                           [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
        if (!sorted) line("  keep-order", "the events are not in time order");
        const std::vector<std::optional<std::size_t>> ends =
            sorted && form == Form::Readable ? noteLines(c.events) : std::vector<std::optional<std::size_t>>();
        std::vector<bool> written(c.events.size(), false);
        std::vector<Item> items;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            if (written[i]) continue;
            if (!ends.empty() && ends[i]) {
                items.push_back(noteItem(c.events[i], c.events[*ends[i]]));
                written[*ends[i]] = true;
            } else {
                items.push_back(eventItem(c.events[i]));
            }
        }
        if (sorted && form == Form::Readable && song.tempo > 0) {
            writeWithPatterns(items, name ? patternStem(*name) : kind + std::to_string(index));
        } else {
            for (const Item& item : items) line("  " + itemText(item, position(item.frame), 0));
        }
        for (const LaneData& l : c.lanes) lane(l, c.devices[static_cast<std::size_t>(l.deviceIndex)].type, index);
    }

    // ---- patterns: repeated runs of whole bars written once and played

    // A bar's start, in beats (four to the bar, as the positions are written).
    static Beats barBeats(std::int64_t bar) { return makeBeats(WideInt{bar} * 4, 1); }

    // BAR:BEAT+N/D of a position in beats from a pattern's start.
    static std::string relativePosition(const Beats& beats) {
        const WideInt whole = beats.numerator / beats.denominator;
        std::string text = std::to_string(static_cast<std::int64_t>(whole / 4 + 1)) + ":" +
                           std::to_string(static_cast<std::int64_t>(whole % 4 + 1));
        const Beats rest = makeBeats(beats.numerator % beats.denominator, beats.denominator);
        if (rest.numerator != 0) {
            text += "+" + std::to_string(static_cast<std::int64_t>(rest.numerator)) + "/" +
                    std::to_string(static_cast<std::int64_t>(rest.denominator));
        }
        return text;
    }

    // Finds runs of whole bars that come again (also transposed) and writes
    // them as patterns and `play` lines; the rest as they are. The lines are
    // written in the same order either way, so the compiled events are too.
    void writeWithPatterns(const std::vector<Item>& items, const std::string& stem) {
        const Clock clock{song.tempo, song.sampleRate};
        // The bar of each item; items before the song's start stay outside.
        const auto barOf = [&](const Item& item) -> std::int64_t {
            if (item.frame < 0) return -1;
            if (item.at) return static_cast<std::int64_t>(item.at->numerator / (item.at->denominator * 4));
            std::int64_t bar = static_cast<std::int64_t>(WideInt{item.frame} * clock.tempo / (WideInt{clock.rate} * 240));
            // A bar start past the last frame there is (none) is after every item.
            const auto startsAfter = [&](std::int64_t b) {
                const std::optional<std::int32_t> start = frameAt(barBeats(b), clock);
                return !start || *start > item.frame;
            };
            while (bar > 0 && startsAfter(bar)) --bar;
            while (!startsAfter(bar + 1)) ++bar;
            return bar;
        };
        std::size_t first = 0;
        for (; first < items.size() && barOf(items[first]) < 0; ++first) {
            line("  " + itemText(items[first], position(items[first].frame), 0));
        }
        if (first == items.size()) return;
        const std::int64_t barCount = barOf(items.back()) + 1;
        if (barCount > kMaxPatternBars) {
            for (std::size_t i = first; i < items.size(); ++i) line("  " + itemText(items[i], position(items[i].frame), 0));
            return;
        }
        // Each bar's items, its shape (positions from the bar, notes from its
        // first note) and whether it can move at all (all positions in beats).
        const auto bars = static_cast<std::size_t>(barCount);
        std::vector<std::pair<std::size_t, std::size_t>> span(bars, {items.size(), items.size()});
        for (std::size_t i = first; i < items.size(); ++i) {
            auto& [from, to] = span[static_cast<std::size_t>(barOf(items[i]))];
            if (from == items.size()) from = i;
            to = i + 1;
        }
        std::vector<int> shape(bars, 0);
        std::vector<int> firstNote(bars, 0);
        std::vector<bool> movable(bars, true);
        for (std::size_t b = 0; b < bars; ++b) {
            const auto [from, to] = span[b];
            if (from == items.size()) continue;
            firstNote[b] = items[from].note;
            std::string key;
            for (std::size_t i = from; i < to; ++i) {
                const Item& item = items[i];
                if (!item.at) {
                    movable[b] = false;
                    break;
                }
                const Beats rel = makeBeats(item.at->numerator - barBeats(static_cast<std::int64_t>(b)).numerator * item.at->denominator,
                                            item.at->denominator);
                key += std::to_string(static_cast<int>(item.kind)) + "," + std::to_string(static_cast<std::int64_t>(rel.numerator)) +
                       "/" + std::to_string(static_cast<std::int64_t>(rel.denominator)) + "," +
                       std::to_string(item.note - firstNote[b]) + "," + item.length + "," + std::to_string(item.velocity) +
                       "," + std::to_string(item.rawKind) + ";";
            }
            shape[b] = shapes.emplace(key, static_cast<int>(shapes.size()) + 1).first->second;
        }
        const auto blockKey = [&](std::size_t from, std::size_t count) {
            std::vector<int> key;
            for (std::size_t b = from; b < from + count; ++b) {
                key.push_back(shape[b]);
                key.push_back(shape[b] ? firstNote[b] - firstNote[from] : 0);
            }
            return key;
        };
        const auto usable = [&](std::size_t from, std::size_t count) {
            if (from + count > bars || !shape[from] || !shape[from + count - 1]) return false;
            for (std::size_t b = from; b < from + count; ++b) {
                if (!movable[b]) return false;
            }
            return true;
        };
        const auto itemCount = [&](std::size_t from, std::size_t count) {
            std::size_t n = 0;
            for (std::size_t b = from; b < from + count; ++b) n += span[b].second - span[b].first;
            return n;
        };
        const auto writeBar = [&](std::size_t b) {
            for (std::size_t i = span[b].first; i < span[b].second; ++i) {
                line("  " + itemText(items[i], position(items[i].frame), 0));
            }
        };
        // The bars where the block at `from` comes again, from `from` on, without overlaps.
        const auto sameBlock = [&](std::size_t x, std::size_t y, std::size_t count) {
            for (std::size_t k = 0; k < count; ++k) {
                if (shape[x + k] != shape[y + k]) return false;
                if (shape[x + k] && firstNote[x + k] - firstNote[x] != firstNote[y + k] - firstNote[y]) return false;
            }
            return true;
        };
        const auto occurrences = [&](std::size_t from, std::size_t count) {
            std::vector<std::size_t> found;
            for (std::size_t at = from; at + count <= bars;) {
                if (sameBlock(from, at, count) && usable(at, count)) {
                    found.push_back(at);
                    at += count;
                } else {
                    ++at;
                }
            }
            return found;
        };
        std::size_t b = 0;
        while (b < bars) {
            // The run length that saves the most lines over the rest of the
            // channel: the events of every copy, less a play line each and
            // the pattern's own lines when it is new.
            std::size_t length = 0;
            std::vector<int> chosenKey;
            std::int64_t bestSaving = 0;
            for (std::size_t count = 1; count <= std::min<std::size_t>(kMaxPatternLength, bars - b); ++count) {
                if (!usable(b, count)) continue;
                std::vector<int> key = blockKey(b, count);
                const bool known = patternsByKey.count(key) != 0;
                const std::vector<std::size_t> copies = occurrences(b, count);
                if (!known && copies.size() < 2) continue;
                const auto events = static_cast<std::int64_t>(itemCount(b, count));
                const std::int64_t saving = static_cast<std::int64_t>(copies.size()) * (events - 1) -
                                            (known ? 0 : events + 3);
                if (saving > bestSaving) {
                    bestSaving = saving;
                    length = count;
                    chosenKey = std::move(key);
                }
            }
            if (length == 0) {
                writeBar(b++);
                continue;
            }
            auto known = patternsByKey.find(chosenKey);
            if (known == patternsByKey.end()) {
                const std::size_t from = span[b].first;
                const std::size_t to = span[b + length - 1].second;
                KnownPattern pattern{stem + "-" + std::to_string(++patternNumbers[stem]), firstNote[b], length};
                std::string definition =
                    "pattern " + pattern.name + " " + std::to_string(length) + (length == 1 ? " bar\n" : " bars\n");
                for (std::size_t i = from; i < to; ++i) {
                    const Item& item = items[i];
                    const Beats rel = makeBeats(
                        item.at->numerator - barBeats(static_cast<std::int64_t>(b)).numerator * item.at->denominator,
                        item.at->denominator);
                    definition += "  " + itemText(item, relativePosition(rel), 0) + "\n";
                }
                definitions += "\n" + definition + "end\n";
                known = patternsByKey.emplace(chosenKey, pattern).first;
            }
            const KnownPattern& chosen = known->second;
            const int transpose = firstNote[b] - chosen.base;
            std::size_t copies = 1;
            while (b + (copies + 1) * length <= bars && sameBlock(b, b + copies * length, length) &&
                   usable(b + copies * length, length) &&
                   firstNote[b + copies * length] == firstNote[b]) {
                ++copies;
            }
            line("  play " + chosen.name + " at " + std::to_string(b + 1) + ":1" +
                 (copies > 1 ? " times " + std::to_string(copies) : "") +
                 (transpose != 0 ? std::string(" transpose ") + (transpose > 0 ? "+" : "") + std::to_string(transpose)
                                 : ""));
            b += copies * length;
        }
    }

    void device(const DeviceEntry& d, std::size_t channel, std::size_t index) {
        const std::optional<std::string> label = deviceLabel(channel, index);
        const std::string name = std::string(deviceTypeName(d.type)) + (label ? " as " + nameWord(*label) : "");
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
        // A value the compiler would fill in anyway, a fresh device's own, goes unsaid.
        const std::vector<float>& fresh = defaults(d.type);
        for (std::size_t i = 0; i < floats; ++i) {
            float value;
            std::memcpy(&value, d.block.data() + 4 * i, 4);
            const float usual = i < fresh.size() ? fresh[i] : 0.0f;
            if (std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(usual)) continue;
            const auto parameter = static_cast<std::int32_t>(i);
            line("    set " + parameterWord(d.type, parameter) + " " +
                     valueText(d.type, parameter, value, ParamSource::Block),
                 valueComment(d.type, parameter, value, ParamSource::Block));
        }
    }

    // The parameter values of a freshly built device, by type.
    const std::vector<float>& defaults(DeviceType type) {
        std::optional<std::vector<float>>& values = freshValues[static_cast<std::size_t>(type)];
        if (!values) {
            RandomSource random;
            const std::unique_ptr<Device> device = createDevice(type, DeviceContext{44100.0, random});
            values.emplace();
            for (int i = 0; i < device->paramCount; ++i) values->push_back(device->getParam(i));
        }
        return *values;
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

    Item eventItem(const NoteEvent& e) const {
        Item item;
        item.frame = e.time;
        item.note = e.note;
        item.velocity = e.velocity;
        item.rawKind = e.kind;
        item.kind = e.kind == NoteEvent::NoteOn                         ? Item::Kind::On
                    : e.kind == NoteEvent::NoteOff && e.velocity == 0 ? Item::Kind::Off
                                                                      : Item::Kind::Raw;
        if (song.tempo > 0) item.at = beatsAt(e.time, Clock{song.tempo, song.sampleRate});
        return item;
    }

    void lane(const LaneData& l, DeviceType type, std::size_t channel) {
        const std::string parameter = l.parameter >= 0 ? parameterWord(type, l.parameter) : std::to_string(l.parameter);
        const std::optional<std::string> label = deviceLabel(channel, static_cast<std::size_t>(l.deviceIndex));
        line("  automate " + (label ? nameWord(*label) : std::to_string(l.deviceIndex)) + " " + parameter);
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

    Item noteItem(const NoteEvent& on, const NoteEvent& off) const {
        Item item = eventItem(on);
        item.kind = Item::Kind::Note;
        item.length = "@" + std::to_string(static_cast<std::int64_t>(off.time) - on.time);
        if (song.tempo > 0) {
            const Clock clock{song.tempo, song.sampleRate};
            const std::optional<Beats> start = beatsAt(on.time, clock);
            const std::optional<Beats> end = beatsAt(off.time, clock);
            if (start && end) {
                const Beats beats = makeBeats(end->numerator * start->denominator - start->numerator * end->denominator,
                                              end->denominator * start->denominator);
                if (beats.numerator > 0 && frameAt(*start + beats, clock) == off.time) item.length = lengthText(beats);
            }
        }
        return item;
    }

    // Patterns are looked for in runs of up to this many bars, in channels of
    // up to this many bars.
    static constexpr std::size_t kMaxPatternLength = 16;
    static constexpr std::int64_t kMaxPatternBars = 1024;

    struct KnownPattern {
        std::string name;
        int base = 0;  // the first note as written in the pattern
        std::size_t bars = 1;
    };

    const SongData& song;
    const Form form;
    const std::vector<std::vector<std::string>>& faults;
    std::ostringstream out;
    std::int64_t blockBytesTotal = 0;  // what the block-bytes lines written so far ask for
    // Patterns found so far, by the shape of their bars, shared by all channels.
    std::map<std::string, int> shapes;
    std::map<std::vector<int>, KnownPattern> patternsByKey;
    std::map<std::string, int> patternNumbers;
    std::string definitions;  // of the patterns the channel being written first plays
    std::array<std::optional<std::vector<float>>, kDeviceTypeCount> freshValues;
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
            same =
                compileSongText(result.text, "decompiled.txt") == std::vector<std::uint8_t>(bytes.begin(), bytes.end());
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
