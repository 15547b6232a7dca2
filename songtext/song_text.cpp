// Compiling song text into song bytes.
#include "songtext/song_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "engine/device_registry.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "core/random_source.h"
#include "instruments/sampler_block.h"
#include "songtext/musical_time.h"
#include "songtext/number_text.h"
#include "songtext/param_values.h"
#include "songtext/parameter_names.h"
#include "songtext/sample_file.h"
#include "songtext/text_lines.h"

namespace synthplay::songtext {

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
const std::string kLastFrameText = std::to_string(kInt32Max);

struct Place {
    int line = 0;
    int column = 0;
};

Place placeOf(const Word& word) { return {word.line, word.column}; }

// Channel names never look like this, so a route source that does is an index.
bool startsLikeNumber(std::string_view text) {
    return !text.empty() && (text.front() == '-' || std::isdigit(static_cast<unsigned char>(text.front())));
}

// A `set` line: its value and where it was written.
struct SetLine {
    float value;
    Place at;
};

// A device as the text describes it; its block is built when the channel ends.
struct DeviceText {
    DeviceType type = DeviceType::FmSynth;
    std::map<std::int32_t, SetLine> sets;
    std::optional<std::int64_t> blockBytes;
    // A block given whole, byte for byte by `hex` lines or built from a `sample` file.
    enum class Whole { None, Hex, Sample } whole = Whole::None;
    std::vector<std::uint8_t> wholeBlock;
    Place wholeAt;
};

// An automation lane as the text describes it: what its points set, and
// where its latest point lies, to tell points out of time order.
struct LaneText {
    DeviceType type = DeviceType::FmSynth;
    std::int32_t parameter = 0;
    std::optional<std::int32_t> lastFrame;
};

struct ChannelText {
    std::int32_t index = 0;
    Place at;    // the channel line
    std::string name;
    ChannelData data;  // everything but the devices, which are built at the end
    std::vector<DeviceText> devices;
    std::vector<LaneText> lanes;
    std::optional<Place> firstEvent;
    bool gainGiven = false;
    bool keepOrder = false;
};

// Where each channel was written, for the warnings about the whole song.
struct ChannelPlace {
    Place at;
    std::string name;
    bool playsNotes = false;  // has an instrument
};

// Edits that turn one word into the other: inserting, deleting or changing a
// letter, or swapping two neighbours; letter case does not count.
std::size_t editDistance(std::string_view a, std::string_view b) {
    const auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The nearest of `candidates` to a misspelt `word`, when one is close enough
// to be a likely slip: at most a third of the word's letters edited, at least one.
template <typename Range>
std::optional<std::string> nearestName(std::string_view word, const Range& candidates) {
    if (word.size() > 64) return std::nullopt;
    std::optional<std::string> best;
    std::size_t bestDistance = std::max<std::size_t>(1, word.size() / 3) + 1;
    for (const auto& candidate : candidates) {
        const std::size_t distance = editDistance(word, std::string_view(candidate));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = std::string(candidate);
        }
    }
    return best;
}

std::string didYouMean(const std::optional<std::string>& name) {
    return name ? " (did you mean '" + *name + "'?)" : std::string();
}

// The range of a parameter in its unit, for messages: " (20 Hz .. 20000 Hz)".
std::string rangeText(const ParamRow& row, ParamSource source) {
    if (row.unit == ParamUnit::None) return {};
    return " (" + approximateText(row, row.low, source) + " .. " + approximateText(row, row.high, source) + ")";
}

// A position: always its frame, and for bar:beat positions also its beats, so
// that a note's end is measured from the exact beat rather than the frame.
struct Position {
    std::int32_t frame = 0;
    std::optional<Beats> beats;
};

// A note length, in beats or in frames.
struct Length {
    std::optional<Beats> beats;
    std::int64_t frames = 0;
};

// The words of one statement, taken from left to right.
class Statement {
public:
    Statement(const Line& line, const std::string& file) : line(line), file(file) {}

    const Word& keyword() const { return line.words.front(); }
    bool more() const { return next < line.words.size(); }
    const Word& take(const std::string& what) {
        if (!more()) throw TextError(file, line.number, line.endColumn, keyword().text + ": missing " + what);
        return line.words[next++];
    }
    void end() const {
        if (more()) {
            const Word& extra = line.words[next];
            throw TextError(file, extra.line, extra.column,
                            "unexpected '" + extra.text + "' at the end of a " + keyword().text + " line");
        }
    }

private:
    const Line& line;
    const std::string& file;
    std::size_t next = 1;
};

class Compiler {
public:
    Compiler(const std::filesystem::path& fileName, const std::vector<std::filesystem::path>& sampleDirs,
             const CompileOptions& options)
        : file(fileName.string()), textFolder(fileName.parent_path()), sampleDirs(sampleDirs),
          readSampleFiles(options.readSampleFiles), resolveSample(options.resolveSample) {}

    void statement(const Line& line);
    std::vector<std::uint8_t> finish(int lastLine);

    const std::vector<TextIssue>& warningList() const { return warnings; }
    const std::string& songTitle() const { return title; }

private:
    using Handler = void (Compiler::*)(Statement&);
    struct Keyword {
        std::string_view name;
        Handler handler;
    };
    static const std::array<Keyword, 19> kKeywords;

    [[noreturn]] void fail(Place at, const std::string& cause) const {
        throw TextError(file, at.line, at.column, cause);
    }
    [[noreturn]] void fail(const Word& word, const std::string& cause) const { fail(placeOf(word), cause); }
    // Compiles on, but says so; strict compiling turns warnings into errors.
    void warn(Place at, const std::string& cause) { warnings.push_back(TextIssue{at.line, at.column, cause}); }

    // --- statements ---
    void titleLine(Statement& s);
    void tempo(Statement& s);
    void rate(Statement& s);
    void beatsPerBar(Statement& s);
    void channel(Statement& s);
    void gain(Statement& s);
    void route(Statement& s);
    void keepOrder(Statement& s);
    void device(Statement& s);
    void set(Statement& s);
    void blockBytes(Statement& s);
    void hex(Statement& s);
    void sample(Statement& s);
    void note(Statement& s);
    void on(Statement& s);
    void off(Statement& s);
    void event(Statement& s);
    void automate(Statement& s);
    void point(Statement& s);

    // --- context: where a statement may stand ---
    void inHeader(const Word& keyword) const;
    ChannelText& inChannel(const Word& keyword);
    DeviceText& inDevice(const Word& keyword);
    // The device's block is given whole by `kind`; nothing else may build it.
    void claimWholeBlock(DeviceText& device, DeviceText::Whole kind, const Word& keyword) const;
    void appendHex(const Word& word, std::vector<std::uint8_t>& bytes) const;

    // --- values ---
    std::int64_t integer(const Word& word, std::int64_t low, std::int64_t high, const std::string& what) const {
        return integer(word, word.text, low, high, what);
    }
    std::int64_t integer(const Word& word, std::string_view text, std::int64_t low, std::int64_t high,
                         const std::string& what) const;
    float number(const Word& word) const;
    double seconds(const Word& word) const;
    float parameterValue(DeviceType type, std::int32_t index, const Word& word, ParamSource source);
    int noteNumber(const Word& word) const;
    Clock clock(const Word& word) const;
    std::int64_t wordPart(const Word& word, std::string_view part, const std::string& what) const;
    Beats fraction(const Word& word, std::string_view text) const;
    Position position(const Word& word) const;
    Length length(const Word& word) const;
    std::int32_t noteEnd(const Position& start, const Length& length, const Word& word) const;
    std::int32_t parameter(DeviceType type, const Word& word, bool negativeAllowed) const;
    void addEvent(const Word& keyword, std::int32_t frame, int kind, int note, int velocity);

    // --- building ---
    std::filesystem::path findSample(const Word& word) const;
    const std::vector<float>& defaults(DeviceType type);
    std::vector<std::uint8_t> block(DeviceText& device);
    void closeChannel();

    const std::string file;
    const std::filesystem::path textFolder;
    const std::vector<std::filesystem::path>& sampleDirs;
    const bool readSampleFiles;
    const SampleResolver& resolveSample;

    // --- header ---
    std::string title;
    bool titleGiven = false;
    std::optional<std::int32_t> songTempo;
    std::optional<std::int32_t> songRate;
    std::optional<std::int32_t> barBeats;

    // --- blocks ---
    std::int64_t blockBytesTotal = 0;  // what the block-bytes lines asked for so far

    // --- channels ---
    SongData song;
    std::optional<ChannelText> current;
    std::map<std::string, std::int32_t, std::less<>> channelNames;
    std::vector<ChannelPlace> channelPlaces;

    std::vector<TextIssue> warnings;

    // Parameter values of freshly built devices, by type, filled when first needed.
    std::array<std::optional<std::vector<float>>, kDeviceTypeCount> deviceDefaults;
};

const std::array<Compiler::Keyword, 19> Compiler::kKeywords = {{
    {"title", &Compiler::titleLine},
    {"tempo", &Compiler::tempo},
    {"rate", &Compiler::rate},
    {"beats-per-bar", &Compiler::beatsPerBar},
    {"channel", &Compiler::channel},
    {"gain", &Compiler::gain},
    {"route", &Compiler::route},
    {"keep-order", &Compiler::keepOrder},
    {"device", &Compiler::device},
    {"set", &Compiler::set},
    {"block-bytes", &Compiler::blockBytes},
    {"hex", &Compiler::hex},
    {"sample", &Compiler::sample},
    {"note", &Compiler::note},
    {"on", &Compiler::on},
    {"off", &Compiler::off},
    {"event", &Compiler::event},
    {"automate", &Compiler::automate},
    {"point", &Compiler::point},
}};

void Compiler::statement(const Line& line) {
    Statement s(line, file);
    const Word& keyword = s.keyword();
    for (const Keyword& k : kKeywords) {
        if (!keyword.quoted && k.name == keyword.text) {
            (this->*k.handler)(s);
            return;
        }
    }
    std::vector<std::string_view> names;
    for (const Keyword& k : kKeywords) names.push_back(k.name);
    fail(keyword, "unknown keyword '" + keyword.text + "'" + didYouMean(nearestName(keyword.text, names)));
}

// ---------------------------------------------------------------- header

void Compiler::inHeader(const Word& keyword) const {
    if (current) fail(keyword, keyword.text + " belongs to the song header, before the first channel");
}

void Compiler::titleLine(Statement& s) {
    inHeader(s.keyword());
    if (titleGiven) fail(s.keyword(), "title given twice");
    title = s.take("title in quotes").text;
    titleGiven = true;
    s.end();
}

void Compiler::tempo(Statement& s) {
    inHeader(s.keyword());
    if (songTempo) fail(s.keyword(), "tempo given twice");
    const Word& value = s.take("beats per minute");
    const std::int64_t bpm = integer(value, kInt32Min, kInt32Max, "tempo");
    bool raw = false;
    if (s.more()) {
        const Word& flag = s.take("");
        if (flag.text != "raw") fail(flag, "expected `raw` or the end of the line after the tempo");
        raw = true;
    }
    s.end();
    if (bpm <= 0 && !raw) {
        fail(value, "tempo " + value.text + " is not positive (`tempo " + value.text +
                        " raw` stores it as it is, without bar:beat positions)");
    }
    songTempo = static_cast<std::int32_t>(bpm);
}

void Compiler::rate(Statement& s) {
    inHeader(s.keyword());
    if (songRate) fail(s.keyword(), "rate given twice");
    songRate = static_cast<std::int32_t>(integer(s.take("frames per second"), kMinSampleRate, kMaxSampleRate, "rate"));
    s.end();
}

void Compiler::beatsPerBar(Statement& s) {
    inHeader(s.keyword());
    if (barBeats) fail(s.keyword(), "beats-per-bar given twice");
    barBeats = static_cast<std::int32_t>(integer(s.take("beat count"), 1, kInt32Max, "beats-per-bar"));
    s.end();
}

// ---------------------------------------------------------------- channels

ChannelText& Compiler::inChannel(const Word& keyword) {
    if (!current) fail(keyword, keyword.text + " belongs to a channel: start one with `channel NAME`");
    return *current;
}

void Compiler::channel(Statement& s) {
    if (!songTempo) fail(s.keyword(), "tempo missing: give `tempo BPM` before the first channel");
    if (!songRate) fail(s.keyword(), "rate missing: give `rate FRAMES_PER_SECOND` before the first channel");
    closeChannel();
    current.emplace();
    current->index = static_cast<std::int32_t>(song.channels.size());
    current->at = placeOf(s.keyword());
    current->name = std::to_string(current->index);
    if (s.more()) {
        const Word& name = s.take("name");
        current->name = name.text;
        if (name.text.empty() || startsLikeNumber(name.text)) {
            fail(name, "channel name '" + name.text +
                           "' must not be empty or start with a digit or '-' "
                           "(routes read those as channel indices)");
        }
        const auto [known, added] = channelNames.emplace(name.text, current->index);
        if (!added) fail(name, "channel name '" + name.text + "' is already channel " + std::to_string(known->second));
    }
    s.end();
}

void Compiler::gain(Statement& s) {
    ChannelText& c = inChannel(s.keyword());
    if (c.gainGiven) fail(s.keyword(), "gain given twice in this channel");
    c.data.gain = number(s.take("gain"));
    c.gainGiven = true;
    s.end();
}

void Compiler::route(Statement& s) {
    ChannelText& c = inChannel(s.keyword());
    const Word& source = s.take("source channel");
    std::int64_t index = 0;
    if (!source.quoted && startsLikeNumber(source.text)) {
        index = integer(source, kInt32Min, kInt32Max, "channel index");
    } else {
        const auto named = channelNames.find(source.text);
        if (named == channelNames.end()) {
            std::vector<std::string_view> names;
            for (const auto& [name, channelIndex] : channelNames) names.push_back(name);
            fail(source, "no earlier channel is named '" + source.text + "'" +
                             didYouMean(nearestName(source.text, names)));
        }
        index = named->second;
    }
    if (index < 0 || index >= c.index) {
        fail(source, "route source " + source.text + " is not an earlier channel (this is channel " +
                         std::to_string(c.index) + ")");
    }
    ChannelRoute r{static_cast<std::int32_t>(index), 0, 1.0f};
    bool bufferGiven = false;
    bool gainGiven = false;
    while (s.more()) {
        const Word& option = s.take("");
        if (option.text == "buffer" && !bufferGiven) {
            r.target = static_cast<std::int32_t>(integer(s.take("target buffer"), 0, 2, "target buffer"));
            bufferGiven = true;
        } else if (option.text == "gain" && !gainGiven) {
            r.gain = number(s.take("route gain"));
            gainGiven = true;
        } else {
            fail(option, "expected `buffer T` or `gain G` (each once) in a route, not '" + option.text + "'");
        }
    }
    c.data.routes.push_back(r);
}

void Compiler::keepOrder(Statement& s) {
    inChannel(s.keyword()).keepOrder = true;
    s.end();
}

// ---------------------------------------------------------------- devices

DeviceText& Compiler::inDevice(const Word& keyword) {
    ChannelText& c = inChannel(keyword);
    if (c.devices.empty()) fail(keyword, keyword.text + " belongs to a device: write `device TYPE` first");
    return c.devices.back();
}

void Compiler::device(Statement& s) {
    ChannelText& c = inChannel(s.keyword());
    const Word& typeWord = s.take("device type");
    s.end();
    for (int t = 0; t < kDeviceTypeCount; ++t) {
        const auto type = static_cast<DeviceType>(t);
        if (typeWord.text == deviceTypeName(type)) {
            c.devices.emplace_back().type = type;
            return;
        }
    }
    std::vector<std::string_view> names;
    for (int t = 0; t < kDeviceTypeCount; ++t) names.push_back(deviceTypeName(static_cast<DeviceType>(t)));
    fail(typeWord, "unknown device type '" + typeWord.text + "'" + didYouMean(nearestName(typeWord.text, names)) +
                       " (FmSynth, AnalogSynth, Sampler, Distortion, Equalizer or Crusher)");
}

void Compiler::claimWholeBlock(DeviceText& device, DeviceText::Whole kind, const Word& keyword) const {
    const bool continuesHex = kind == DeviceText::Whole::Hex && device.whole == DeviceText::Whole::Hex;
    if (continuesHex) return;
    if (device.whole != DeviceText::Whole::None) {
        fail(keyword, keyword.text + ": this device's block is already given by " +
                          (device.whole == DeviceText::Whole::Hex ? "hex lines" : "a sample"));
    }
    if (!device.sets.empty() || device.blockBytes) {
        fail(keyword, keyword.text + " gives the whole block and cannot follow set or block-bytes lines");
    }
    device.whole = kind;
    device.wholeAt = placeOf(keyword);
}

void Compiler::set(Statement& s) {
    DeviceText& d = inDevice(s.keyword());
    if (d.type == DeviceType::Sampler) {
        fail(s.keyword(), "the Sampler has no parameters; give its block with sample or hex");
    }
    if (d.whole != DeviceText::Whole::None) {
        fail(s.keyword(), "set cannot follow hex lines, which give the whole block");
    }
    const Word& name = s.take("parameter name");
    const std::int32_t index = parameter(d.type, name, false);
    const float value = parameterValue(d.type, index, s.take("value"), ParamSource::Block);
    s.end();
    const auto [earlier, added] = d.sets.emplace(index, SetLine{value, placeOf(name)});
    if (!added) {
        fail(name,
             "parameter " + name.text + " set twice (first on line " + std::to_string(earlier->second.at.line) + ")");
    }
}

void Compiler::blockBytes(Statement& s) {
    DeviceText& d = inDevice(s.keyword());
    if (d.type == DeviceType::Sampler) {
        fail(s.keyword(), "the Sampler's block comes from sample or hex, not block-bytes");
    }
    if (d.whole != DeviceText::Whole::None) {
        fail(s.keyword(), "block-bytes cannot follow hex lines, which give the whole block");
    }
    if (d.blockBytes) fail(s.keyword(), "block-bytes given twice for this device");
    const Word& count = s.take("byte count");
    const std::int64_t bytes = integer(count, 0, kInt32Max, "block-bytes");
    s.end();
    if (bytes > kMaxBlockBytesTotal - blockBytesTotal) {
        fail(count, "block-bytes " + count.text + " takes the song's block-bytes past " +
                        std::to_string(kMaxBlockBytesTotal) + " bytes in all (give long blocks with hex)");
    }
    blockBytesTotal += bytes;
    d.blockBytes = bytes;
}

void Compiler::hex(Statement& s) {
    DeviceText& d = inDevice(s.keyword());
    claimWholeBlock(d, DeviceText::Whole::Hex, s.keyword());
    do {
        appendHex(s.take("hex digits"), d.wholeBlock);
    } while (s.more());
}

void Compiler::appendHex(const Word& word, std::vector<std::uint8_t>& bytes) const {
    if (word.text.size() % 2 != 0) fail(word, "hex '" + word.text + "' has an odd number of digits");
    const int firstColumn = word.column + (word.quoted ? 1 : 0);
    for (std::size_t i = 0; i < word.text.size(); i += 2) {
        std::uint8_t byte = 0;
        for (std::size_t k = i; k < i + 2; ++k) {
            const char c = word.text[k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                fail(Place{word.line, firstColumn + static_cast<int>(k)},
                     std::string("'") + c + "' is not a hex digit");
            }
            byte = static_cast<std::uint8_t>(byte << 4 | digit);
        }
        bytes.push_back(byte);
    }
}

void Compiler::sample(Statement& s) {
    DeviceText& d = inDevice(s.keyword());
    if (d.type != DeviceType::Sampler) {
        fail(s.keyword(), "sample belongs to a Sampler, not a " + std::string(deviceTypeName(d.type)));
    }
    claimWholeBlock(d, DeviceText::Whole::Sample, s.keyword());
    const Word& path = s.take("sound file name");
    SampleOptions options;
    bool trimGiven = false;
    bool gainGiven = false;
    while (s.more()) {
        const Word& option = s.take("");
        if (option.text == "trim" && !trimGiven) {
            options.trimStart = seconds(s.take("trim start"));
            options.trimEnd = seconds(s.take("trim end"));
            if (*options.trimEnd <= *options.trimStart) fail(option, "trim: the end must come after the start");
            trimGiven = true;
        } else if (option.text == "gain" && !gainGiven) {
            const Word& gainWord = s.take("gain in dB");
            const std::string_view text = std::string_view(gainWord.text).substr(
                0, gainWord.text.ends_with("dB") ? gainWord.text.size() - 2 : gainWord.text.size());
            const std::optional<float> db = parseFloat(text);
            if (!db || gainWord.quoted || !std::isfinite(*db)) fail(gainWord, "bad gain '" + gainWord.text + "': write dB, as in -6dB");
            options.gainDb = *db;
            gainGiven = true;
        } else if (option.text == "normalize" && !options.normalize) {
            options.normalize = true;
        } else {
            fail(option, "expected `trim START END`, `gain DB` or `normalize` (each once) after the file, not '" +
                             option.text + "'");
        }
    }
    if (!readSampleFiles) fail(path, "sample files are not read in this compile");
    if (resolveSample) {
        try {
            const Recording recording = shapeRecording(resolveSample(path.text), *songRate, options, path.text);
            d.wholeBlock = makeSamplerBlock(recording.samples, recording.rate);
        } catch (const std::exception& e) {
            fail(path, e.what());
        }
        return;
    }
    const std::filesystem::path file = findSample(path);
    try {
        const Recording recording = readRecording(file, *songRate, options);
        d.wholeBlock = makeSamplerBlock(recording.samples, recording.rate);
    } catch (const std::exception& e) {
        fail(path, e.what());
    }
}

double Compiler::seconds(const Word& word) const {
    if (const std::optional<float> plain = parseFloat(word.text); plain && !word.quoted && *plain >= 0.0f) return *plain;
    const std::optional<UnitText> unit = word.quoted ? std::nullopt : parseUnitText(word.text);
    if (!unit || unit->unit != ParamUnit::Milliseconds || unit->value < 0.0) {
        fail(word, "bad time '" + word.text + "': write seconds, as in 0.25 or 250ms");
    }
    return unit->value / 1000.0;
}

std::filesystem::path Compiler::findSample(const Word& word) const {
    const std::filesystem::path name(word.text);
    if (name.is_absolute()) {
        if (!std::filesystem::exists(name)) fail(word, "sample file " + word.text + " not found");
        return name;
    }
    std::vector<std::filesystem::path> folders{textFolder};
    folders.insert(folders.end(), sampleDirs.begin(), sampleDirs.end());
    std::string searched;
    for (const std::filesystem::path& folder : folders) {
        const std::filesystem::path candidate = folder / name;
        if (std::filesystem::exists(candidate)) return candidate;
        searched += (searched.empty() ? "" : ", ") + (folder.empty() ? std::string(".") : folder.string());
    }
    fail(word, "sample file " + word.text + " not found (looked in " + searched + ")");
}

// ---------------------------------------------------------------- events

void Compiler::addEvent(const Word& keyword, std::int32_t frame, int kind, int note, int velocity) {
    ChannelText& c = inChannel(keyword);
    if (!c.firstEvent) c.firstEvent = placeOf(keyword);
    c.data.events.push_back(NoteEvent{frame, kind, note, velocity});
}

void Compiler::note(Statement& s) {
    inChannel(s.keyword());
    const Position start = position(s.take("position"));
    const int pitch = noteNumber(s.take("note"));
    const Word& lengthWord = s.take("length");
    const Length duration = length(lengthWord);
    const int velocity = s.more() ? static_cast<int>(integer(s.take("velocity"), 0, 255, "velocity")) : 127;
    s.end();
    addEvent(s.keyword(), start.frame, NoteEvent::NoteOn, pitch, velocity);
    addEvent(s.keyword(), noteEnd(start, duration, lengthWord), NoteEvent::NoteOff, pitch, 0);
}

void Compiler::on(Statement& s) {
    inChannel(s.keyword());
    const Position at = position(s.take("position"));
    const int pitch = noteNumber(s.take("note"));
    const int velocity = s.more() ? static_cast<int>(integer(s.take("velocity"), 0, 255, "velocity")) : 127;
    s.end();
    addEvent(s.keyword(), at.frame, NoteEvent::NoteOn, pitch, velocity);
}

void Compiler::off(Statement& s) {
    inChannel(s.keyword());
    const Position at = position(s.take("position"));
    const int pitch = noteNumber(s.take("note"));
    s.end();
    addEvent(s.keyword(), at.frame, NoteEvent::NoteOff, pitch, 0);
}

void Compiler::event(Statement& s) {
    inChannel(s.keyword());
    const Position at = position(s.take("position"));
    const int kind = static_cast<int>(integer(s.take("kind"), 0, 255, "event kind"));
    const int pitch = noteNumber(s.take("note"));
    const int velocity = static_cast<int>(integer(s.take("velocity"), 0, 255, "velocity"));
    s.end();
    addEvent(s.keyword(), at.frame, kind, pitch, velocity);
}

// ---------------------------------------------------------------- automation

void Compiler::automate(Statement& s) {
    ChannelText& c = inChannel(s.keyword());
    const Word& deviceWord = s.take("device index");
    const std::int64_t index = integer(deviceWord, 0, kInt32Max, "device index");
    if (index >= static_cast<std::int64_t>(c.devices.size())) {
        fail(deviceWord, "device " + deviceWord.text + " is not in this channel, which has " +
                             std::to_string(c.devices.size()) + " device(s) so far, numbered from 0");
    }
    const DeviceType type = c.devices[static_cast<std::size_t>(index)].type;
    const std::int32_t param = parameter(type, s.take("parameter"), true);
    s.end();
    c.data.lanes.push_back(LaneData{static_cast<std::int32_t>(index), param, {}});
    c.lanes.push_back(LaneText{type, param, {}});
}

void Compiler::point(Statement& s) {
    ChannelText& c = inChannel(s.keyword());
    if (c.data.lanes.empty()) fail(s.keyword(), "point belongs to a lane: write `automate DEVICE PARAMETER` first");
    const Word& atWord = s.take("position");
    const Position at = position(atWord);
    LaneText& lane = c.lanes.back();
    const float value = parameterValue(lane.type, lane.parameter, s.take("value"), ParamSource::Automation);
    s.end();
    if (lane.lastFrame && at.frame < *lane.lastFrame) {
        warn(placeOf(atWord), "point " + atWord.text + " lies before the lane's previous point");
    }
    lane.lastFrame = at.frame;
    c.data.lanes.back().points.push_back(AutomationPoint{at.frame, value});
}

// ---------------------------------------------------------------- values

std::int64_t Compiler::integer(const Word& word, std::string_view text, std::int64_t low, std::int64_t high,
                               const std::string& what) const {
    const std::optional<std::int64_t> value = parseInteger(text);
    if (!value || word.quoted) fail(word, "bad number '" + word.text + "': the " + what + " is a whole number");
    if (*value < low || *value > high) {
        fail(word, what + " " + std::string(text) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    }
    return *value;
}

float Compiler::number(const Word& word) const {
    const std::optional<float> value = parseFloat(word.text);
    if (!value || word.quoted) {
        fail(word, "bad number '" + word.text + "': write a decimal within the float range or 0x and eight hex digits");
    }
    return *value;
}

float Compiler::parameterValue(DeviceType type, std::int32_t index, const Word& word, ParamSource source) {
    const ParamRow* row = parameterRow(type, index);
    if (const std::optional<float> bare = parseFloat(word.text); bare && !word.quoted) {
        if (row && (*bare < row->low || *bare > row->high)) {
            const std::string hint = row->unit == ParamUnit::None
                                         ? std::string()
                                         : "; a value in its unit is written with it, as in " +
                                               valueText(*row, row->high, source);
            warn(placeOf(word), std::string(row->name) + " " + word.text + " lies outside its meaningful range " +
                                    formatFloat(row->low) + ".." + formatFloat(row->high) +
                                    rangeText(*row, source) + hint);
        }
        return *bare;
    }
    const std::optional<UnitText> unit = word.quoted ? std::nullopt : parseUnitText(word.text);
    if (!unit) {
        fail(word, "bad value '" + word.text +
                       "': write a normalised decimal, 0x and eight hex digits, or a value with its unit");
    }
    if (!row) fail(word, "parameter p" + std::to_string(index) + " has no unit or names: give a normalised number");
    double target = unit->value;
    if (!unit->name.empty()) {
        const std::optional<double> named = namedValue(*row, unit->name);
        if (!named) {
            std::string names;
            std::vector<std::string_view> known;
            for (const ParamName& n : row->names) {
                names += (names.empty() ? "" : ", ") + std::string(n.name);
                known.push_back(n.name);
            }
            fail(word, std::string(row->name) + " has no value named '" + word.text + "'" +
                           didYouMean(nearestName(word.text, known)) +
                           (names.empty() ? std::string(" (it takes numbers)") : " (" + names + ")"));
        }
        target = *named;
    } else if (unit->unit != row->unit) {
        fail(word, std::string(row->name) + " is not measured in " + std::string(unit->suffix) +
                       (row->unit == ParamUnit::None ? std::string(": give a normalised number")
                                                      : ": write it in " + std::string(unitSuffix(row->unit))));
    }
    const Normalised n = normalisedFor(*row, target, source);
    if (n.clamped) {
        warn(placeOf(word), std::string(row->name) + " " + word.text + " lies beyond its range" +
                                rangeText(*row, source) + "; set to " + valueText(*row, n.x, source));
    }
    return n.x;
}

int Compiler::noteNumber(const Word& word) const {
    if (!word.text.empty() && std::isdigit(static_cast<unsigned char>(word.text.front()))) {
        return static_cast<int>(integer(word, 0, 255, "note"));
    }
    const std::optional<int> note = parseNoteName(word.text);
    if (!note || word.quoted) fail(word, "bad note '" + word.text + "': write 0..255 or a name such as C4, F#3 or Bb2");
    return *note;
}

Clock Compiler::clock(const Word& word) const {
    if (*songTempo <= 0) fail(word, "bar:beat positions and beat lengths need a positive tempo");
    return Clock{*songTempo, *songRate};
}

std::int64_t Compiler::wordPart(const Word& word, std::string_view part, const std::string& what) const {
    const std::optional<std::int64_t> value = parseInteger(part);
    if (!value || word.quoted) fail(word, "bad " + what + " '" + std::string(part) + "' in '" + word.text + "'");
    if (*value < -kInt32Max || *value > kInt32Max) {
        fail(word, what + " " + std::string(part) + " in '" + word.text + "' is too large");
    }
    return *value;
}

Beats Compiler::fraction(const Word& word, std::string_view text) const {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        fail(word, "bad fraction '" + std::string(text) + "' in '" + word.text + "': write N/D");
    }
    const std::int64_t numerator = wordPart(word, text.substr(0, slash), "numerator");
    const std::int64_t denominator = wordPart(word, text.substr(slash + 1), "denominator");
    if (numerator < 0 || denominator <= 0) {
        fail(word, "the fraction " + std::string(text) + " in '" + word.text + "' needs N >= 0 and D >= 1");
    }
    return makeBeats(numerator, denominator);
}

Position Compiler::position(const Word& word) const {
    const std::string_view text = word.text;
    if (text.starts_with('@')) {
        return {static_cast<std::int32_t>(integer(word, text.substr(1), kInt32Min, kInt32Max, "frame")), {}};
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || word.quoted) {
        fail(word, "bad position '" + word.text + "': write BAR:BEAT, BAR:BEAT+N/D or @FRAME");
    }
    const Clock songClock = clock(word);
    const std::string_view rest = text.substr(colon + 1);
    const std::size_t plus = rest.find('+');
    const std::int64_t bar = wordPart(word, text.substr(0, colon), "bar");
    const std::int64_t beat = wordPart(word, rest.substr(0, plus), "beat");
    if (bar < 1 || beat < 1) {
        fail(word, "position " + word.text + " lies before the song start: bars and beats count from 1");
    }
    const std::int32_t perBar = barBeats.value_or(4);
    if (beat > perBar) {
        fail(word, "beat " + std::to_string(beat) + " is past the " + std::to_string(perBar) + " beats of a bar");
    }
    Beats beats = makeBeats((bar - 1) * WideInt{perBar} + (beat - 1), 1);
    if (plus != std::string_view::npos) {
        const Beats part = fraction(word, rest.substr(plus + 1));
        if (part.numerator >= part.denominator) fail(word, "the fraction in '" + word.text + "' is not below one beat");
        beats = beats + part;
    }
    const std::optional<std::int32_t> frame = frameAt(beats, songClock);
    if (!frame) {
        fail(word, "position " + word.text + " lies past the last frame a song can hold (" + kLastFrameText + ")");
    }
    return {*frame, beats};
}

Length Compiler::length(const Word& word) const {
    const std::string_view text = word.text;
    Length result;
    if (text.starts_with('@')) {
        result.frames = integer(word, text.substr(1), kInt32Min, kInt32Max, "length in frames");
    } else {
        if (word.quoted || text.empty()) {
            fail(word, "bad length '" + word.text + "': write beats (2, 1/2, 1+1/2) or @FRAMES");
        }
        const std::size_t plus = text.find('+');
        const bool onlyFraction = plus == std::string_view::npos && text.find('/') != std::string_view::npos;
        const std::int64_t whole = onlyFraction ? 0 : wordPart(word, text.substr(0, plus), "beat count");
        if (whole < 0) fail(word, "bad length '" + word.text + "': write beats (2, 1/2, 1+1/2) or @FRAMES");
        result.beats = makeBeats(whole, 1);
        if (onlyFraction) result.beats = fraction(word, text);
        if (plus != std::string_view::npos) result.beats = *result.beats + fraction(word, text.substr(plus + 1));
    }
    if (result.beats ? result.beats->numerator == 0 : result.frames <= 0) fail(word, "a note needs a positive length");
    return result;
}

std::int32_t Compiler::noteEnd(const Position& start, const Length& duration, const Word& word) const {
    std::optional<std::int64_t> end;
    if (start.beats && duration.beats) {
        end = frameAt(*start.beats + *duration.beats, clock(word));
    } else {
        std::optional<std::int64_t> frames = duration.frames;
        if (duration.beats) frames = frameAt(*duration.beats, clock(word));
        if (frames) end = start.frame + *frames;
    }
    if (!end || *end > kInt32Max) {
        fail(word, "the note ends past the last frame a song can hold (" + kLastFrameText + ")");
    }
    return static_cast<std::int32_t>(*end);
}

std::int32_t Compiler::parameter(DeviceType type, const Word& word, bool negativeAllowed) const {
    if (const std::optional<std::int32_t> index = parameterIndex(type, word.text); index && !word.quoted) return *index;
    const std::optional<std::int64_t> number = parseInteger(word.text);
    if (number && !word.quoted && *number >= (negativeAllowed ? kInt32Min : 0) && *number <= kInt32Max) {
        return static_cast<std::int32_t>(*number);
    }
    std::vector<std::string_view> names;
    for (const ParamRow& row : parameterTable(type)) names.push_back(row.name);
    const std::optional<std::string> near = nearestName(word.text, names);
    std::string known;
    if (!near) {
        for (const std::string_view name : names) known += (known.empty() ? "" : ", ") + std::string(name);
    }
    fail(word, std::string(deviceTypeName(type)) + " has no parameter '" + word.text + "'" + didYouMean(near) +
                   (near ? std::string()
                         : " (" + (names.empty() ? std::string("it has none") : "its parameters: " + known) +
                               "; pN names index N)"));
}

// ---------------------------------------------------------------- building

const std::vector<float>& Compiler::defaults(DeviceType type) {
    std::optional<std::vector<float>>& values = deviceDefaults[static_cast<std::size_t>(type)];
    if (!values) {
        // A device's defaults do not depend on the rate or the random draws.
        RandomSource random;
        const std::unique_ptr<Device> fresh = createDevice(type, DeviceContext{44100.0, random});
        values.emplace();
        for (int i = 0; i < fresh->paramCount; ++i) values->push_back(fresh->getParam(i));
    }
    return *values;
}

std::vector<std::uint8_t> Compiler::block(DeviceText& device) {
    if (device.whole != DeviceText::Whole::None) {
        if (device.type == DeviceType::Sampler && !device.wholeBlock.empty()) {
            try {
                readSamplerBlock(device.wholeBlock);
            } catch (const ParamBlockError& e) {
                fail(device.wholeAt,
                     std::string("not a sampler block: ") + e.what() + " (byte " + std::to_string(e.offset) + ")");
            }
        }
        return std::move(device.wholeBlock);
    }
    const std::vector<float>& fresh = defaults(device.type);
    const std::int64_t bytes = device.blockBytes.value_or(static_cast<std::int64_t>(fresh.size()) * 4);
    const std::int64_t count = bytes / 4;
    for (const auto& [index, line] : device.sets) {
        if (index >= count) {
            fail(line.at, "parameter p" + std::to_string(index) + " is past the end of this device's block of " +
                              std::to_string(count) + " values (block-bytes makes it longer)");
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes), 0);
    for (std::int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::int32_t>(i);
        const auto set = device.sets.find(index);
        const float value = set != device.sets.end()                      ? set->second.value
                            : i < static_cast<std::int64_t>(fresh.size()) ? fresh[static_cast<std::size_t>(i)]
                                                                          : 0.0f;
        std::memcpy(out.data() + 4 * i, &value, 4);
    }
    return out;
}

void Compiler::closeChannel() {
    if (!current) return;
    const bool playsNotes = std::any_of(current->devices.begin(), current->devices.end(),
                                        [](const DeviceText& d) { return isInstrument(d.type); });
    if (current->firstEvent && !playsNotes) {
        warn(*current->firstEvent, "channel " + current->name +
                                       " has note events but no instrument to play them (FmSynth, AnalogSynth "
                                       "or Sampler)");
    }
    channelPlaces.push_back(ChannelPlace{current->at, current->name, playsNotes});
    for (DeviceText& device : current->devices) {
        current->data.devices.push_back(DeviceEntry{device.type, block(device), 0});
    }
    if (!current->keepOrder) {
        std::stable_sort(current->data.events.begin(), current->data.events.end(),
                         [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
    }
    song.channels.push_back(std::move(current->data));
    current.reset();
}

std::vector<std::uint8_t> Compiler::finish(int lastLine) {
    closeChannel();
    if (!songTempo) fail(Place{lastLine, 1}, "tempo missing: the song header needs `tempo BPM`");
    if (!songRate) fail(Place{lastLine, 1}, "rate missing: the song header needs `rate FRAMES_PER_SECOND`");
    if (song.channels.empty()) fail(Place{lastLine, 1}, "the song has no channel: write `channel NAME`");
    song.tempo = *songTempo;
    song.sampleRate = *songRate;
    // Only the last channel is heard; every other reaches it through routes.
    std::vector<bool> routed(song.channels.size(), false);
    for (const ChannelData& c : song.channels) {
        for (const ChannelRoute& r : c.routes) routed[static_cast<std::size_t>(r.source)] = true;
    }
    for (std::size_t c = 0; c + 1 < song.channels.size(); ++c) {
        if (!routed[c]) {
            warn(channelPlaces[c].at, "the output of channel " + channelPlaces[c].name +
                                          " reaches nothing: no later channel routes it, and only the last "
                                          "channel is heard");
        }
    }
    const ChannelPlace& master = channelPlaces.back();
    if (song.channels.back().routes.empty() && !master.playsNotes) {
        warn(master.at, "nothing feeds the master channel " + master.name +
                            ": it has no route and no instrument, so the song is silent");
    }
    std::vector<std::uint8_t> bytes = encodeSongData(song);
    try {
        parseSongData(bytes);
    } catch (const SongFormatError& e) {
        fail(Place{lastLine, 1}, std::string("the compiled song does not load: ") + e.what());
    }
    return bytes;
}

}  // namespace

CompileResult compileSong(std::string_view text, const std::filesystem::path& fileName,
                          const std::vector<std::filesystem::path>& sampleDirs, const CompileOptions& options) {
    const std::string name = fileName.string();
    const std::vector<Line> lines = splitLines(text, name);
    Compiler compiler(fileName, sampleDirs, options);
    std::vector<TextIssue> errors;
    // A statement in error is skipped and compiling goes on at the next line,
    // so that one run reports several errors.
    const auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (const TextError& e) {
            const std::string prefix =
                e.file + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": ";
            errors.push_back(TextIssue{e.line, e.column, std::string(e.what()).substr(prefix.size())});
        }
    };
    for (const Line& line : lines) {
        attempt([&] { compiler.statement(line); });
        if (errors.size() > kMaxReportedErrors) break;
    }
    CompileResult result;
    if (errors.empty()) attempt([&] { result.bytes = compiler.finish(lines.empty() ? 1 : lines.back().number); });
    result.title = compiler.songTitle();
    std::vector<TextIssue> warnings = compiler.warningList();
    std::stable_sort(warnings.begin(), warnings.end(), [](const TextIssue& a, const TextIssue& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    for (const TextIssue& w : warnings) {
        if (options.strict) {
            errors.push_back(TextIssue{w.line, w.column, w.cause + " (an error with --strict)"});
        } else {
            result.warnings.push_back(name + ":" + std::to_string(w.line) + ":" + std::to_string(w.column) +
                                      ": warning: " + w.cause);
        }
    }
    if (!errors.empty()) {
        std::stable_sort(errors.begin(), errors.end(), [](const TextIssue& a, const TextIssue& b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        // The first error is the exception's place; the others follow on their own lines.
        std::string cause = errors.front().cause;
        const std::size_t shown = std::min(errors.size(), kMaxReportedErrors);
        for (std::size_t i = 1; i < shown; ++i) {
            cause += "\n" + name + ":" + std::to_string(errors[i].line) + ":" + std::to_string(errors[i].column) +
                     ": " + errors[i].cause;
        }
        if (errors.size() > kMaxReportedErrors) cause += "\n(more errors follow; fix these first)";
        throw TextError(name, errors.front().line, errors.front().column, cause);
    }
    return result;
}

std::vector<std::uint8_t> compileSongText(std::string_view text, const std::filesystem::path& fileName,
                                          const std::vector<std::filesystem::path>& sampleDirs) {
    return compileSong(text, fileName, sampleDirs).bytes;
}

}  // namespace synthplay::songtext
