// Compiling song text into song bytes: includes, patterns, presets, labels and the time map.
#include "songtext/song_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "core/random_source.h"
#include "engine/device_registry.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "instruments/gsm_headroom.h"
#include "instruments/sampler_block.h"
#include "songtext/musical_time.h"
#include "songtext/number_text.h"
#include "songtext/param_values.h"
#include "songtext/parameter_names.h"
#include "songtext/preset_library.h"
#include "songtext/sample_request.h"
#include "songtext/text_lines.h"
#include "songtext/time_map.h"

namespace synthplay::songtext {

// Words of up to 40 characters come back whole in single quotes; a longer word keeps its first 40
// characters followed by `...` inside the quotes. Messages, and the channel names shown in
// warnings, go through it, so a runaway word is echoed only in part.
std::string quoteWord(std::string_view word) {
    constexpr std::size_t kShown = 40;
    if (word.size() <= kShown) return "'" + std::string(word) + "'";
    return "'" + std::string(word.substr(0, kShown)) + "...'";
}

namespace {

// Frames, tempos and indices are parsed into 64 bits and held to the 32-bit range with these
// bounds before they are narrowed, so no cast ever wraps.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
// The last frame a song can hold, as text, for the messages about notes or copies that would end
// or start past it.
const std::string kLastFrameText = std::to_string(kInt32Max);

// Bounds that keep a short text from asking for unbounded work: nested
// includes, their total size, and the events that patterns multiply.
constexpr int kMaxIncludeDepth = 32;
// 64 MiB: the bytes of included files, summed across the whole compile as each one is read; the
// include that crosses it fails.
constexpr std::size_t kMaxSourceBytes = std::size_t{64} << 20;
// 2 to the 24th, 16,777,216: the cap on note events in the whole song. It is checked before a line
// is expanded, through eventsOf, and again as each event is added.
constexpr std::size_t kMaxEvents = std::size_t{1} << 24;
// The largest `times N` a play line may ask for.
constexpr std::int64_t kMaxCopies = 1000000;

// Each text, the song or an include, loses a leading UTF-8 byte order mark before it is split, so
// the mark never joins the first keyword.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where a word or statement stands: which text, line and column, and the
// order of its line among all lines compiled (for sorting messages).
struct Place {
    // Index into the compiler's sources: 0 is the song itself, then includes and preset library
    // files in the order they are added.
    int source = 0;
    int line = 0;
    int column = 0;
    // Lines are numbered in reading order across all texts: an include line takes its number, then
    // every line of the included file, then the line after the include. Sorting by this follows
    // the song as it reads, whichever file a line is in.
    int order = 0;
};

// Every word carries the source and order its line was given while loading, so a message can be
// placed and sorted from the word alone.
Place placeOf(const Word& word) { return {word.source, word.line, word.column, word.order}; }

// A fault at a place; turned into "file:line:column: cause" at the end.
struct PlacedError {
    Place at;
    std::string cause;
};

// Channel names, labels and route sources never look like this, so a word that does is an index.
bool startsLikeNumber(std::string_view text) {
    // Any text whose first character is '-' or a decimal digit counts, so '-x' and '3rd' do too;
    // the empty text does not. The cast keeps isdigit defined for bytes above 127.
    return !text.empty() && (text.front() == '-' || std::isdigit(static_cast<unsigned char>(text.front())));
}

// A `set` line: its value and where it was written.
struct SetLine {
    float value;
    Place at;
};

// A preset: `set` values for a device type, from the song or the library.
struct Preset {
    std::string name;
    DeviceType type = DeviceType::FmSynth;
    // Keyed by parameter index, so each parameter holds one value and the values are met in index
    // order.
    std::map<std::int32_t, SetLine> sets;
    Place at;
};

// A device as the text describes it; its block is built when the channel ends.
struct DeviceText {
    DeviceType type = DeviceType::FmSynth;
    Place at;
    std::string label;
    std::map<std::int32_t, SetLine> sets;
    std::map<std::int32_t, SetLine> presetSets;  // overridden by `sets`
    // Set by `block-bytes`: the block's size in bytes, which may be more or less than four bytes
    // per default parameter.
    std::optional<std::int64_t> blockBytes;
    // A block given whole, byte for byte by `hex` lines or built from a `sample` file.
    enum class Whole { None, Hex, Sample } whole = Whole::None;
    // The bytes of a whole block: hex digits appended line by line, or the sampler block built
    // from a resolved recording.
    std::vector<std::uint8_t> wholeBlock;
    // Where the first hex or sample line stands, for the error when a sampler block does not read
    // back.
    Place wholeAt;
};

// Whether a device reads buffers 2 and 3, the side pair that `route SOURCE
// buffer 2` fills: only a compressor with its sidechain on does, as its text
// sets it (`device.sets`, else `device.presetSets`, else the fresh device's).
bool readsSideBuffers(const DeviceText& device) {
    switch (device.type) {
    case DeviceType::FmSynth:
    case DeviceType::AnalogSynth:
    case DeviceType::Sampler:
    case DeviceType::Distortion:
    case DeviceType::Equalizer:
    case DeviceType::Crusher:
    case DeviceType::Delay:
    case DeviceType::Reverb:
    case DeviceType::Chorus:
    case DeviceType::Panner: return false;
    case DeviceType::Compressor: {
        // Its sidechain switch: on from 0.5 up, off on a fresh device.
        if (device.whole != DeviceText::Whole::None) return true;
        // The dereference needs the Compressor's parameter table to name a `sidechain` parameter.
        const std::int32_t sidechain = *parameterIndex(DeviceType::Compressor, "sidechain");
        const auto own = device.sets.find(sidechain);
        // The device's own `set` wins over its preset's, as it does when the block is built;
        // exactly 0.5 counts as on.
        if (own != device.sets.end()) return own->second.value >= 0.5f;
        const auto preset = device.presetSets.find(sidechain);
        return preset != device.presetSets.end() && preset->second.value >= 0.5f;
    }
    }
    return true;
}

// An automation lane as the text describes it: what its points set, and
// where its latest point lies, to tell points out of time order.
struct LaneText {
    DeviceType type = DeviceType::FmSynth;
    std::int32_t parameter = 0;
    // Frame of the lane's latest point. A point before it draws a warning, not an error, and then
    // becomes the latest itself.
    std::optional<std::int32_t> lastFrame;
};

// A channel being read. Only one exists at a time, in `current`, and closeChannel turns it into
// song data; `lanes` grows alongside `data.lanes`, one entry each per automate line.
struct ChannelText {
    // The channel's position among the song's channels, from 0; routes compare against it so that
    // only earlier channels can feed this one.
    std::int32_t index = 0;
    Place at;          // the channel line
    std::string name;  // as written, or the index for messages
    // Only a named channel puts its name into the song; an unnamed one stores an empty name.
    bool named = false;
    ChannelData data;  // everything but the devices, which are built at the end
    std::vector<DeviceText> devices;
    std::vector<LaneText> lanes;
    // The line of the channel's first event, where the warning about events without an instrument
    // and the velocity note are placed.
    std::optional<Place> firstEvent;
    std::optional<Place> sideRoute;  // a route into buffers 2 and 3
    // Refuses a second `gain` line in the channel.
    bool gainGiven = false;
    // Set by `keep-order`: events stay in the order they were made instead of being stable-sorted
    // by frame when the channel closes.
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
    // Letters are compared after tolower, so 'Tempo' and 'tempo' are zero edits apart.
    const auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    // d[i][j] is the distance between the first i letters of a and the first j letters of b; row 0
    // and column 0 hold the cost of inserting or deleting every letter.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Deleting, inserting, or keeping or changing one letter, whichever gives the fewest
            // edits so far.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            // Swapping two neighbours counts as one edit, so 'tmepo' is one edit from 'tempo'
            // rather than two.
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
    // Words of over 64 letters get no suggestion, which bounds the table editDistance builds for
    // each candidate.
    if (word.size() > 64) return std::nullopt;
    std::optional<std::string> best;
    // One past the allowed distance, so the strict comparison accepts up to a third of the word's
    // letters, and at least one: a five-letter word allows 1 edit, a nine-letter word 3. On a tie
    // the earlier candidate stays.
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

// Empty when there is no suggestion, so callers can append it unconditionally.
std::string didYouMean(const std::optional<std::string>& name) {
    return name ? " (did you mean " + quoteWord(*name) + "?)" : std::string();
}

// The range of a parameter in its unit, for messages: " (20 Hz .. 20000 Hz)".
std::string rangeText(const ParamRow& row, ParamSource source) {
    // Parameters without a unit show no range.
    if (row.unit == ParamUnit::None) return {};
    return " (" + approximateText(row, row.low, source) + " .. " + approximateText(row, row.high, source) + ")";
}

// A position: always its frame, and for bar:beat positions also its beats, so
// that a note's end is measured from the exact beat rather than the frame.
struct Position {
    // Always set, even for bar:beat positions, since events are stored in frames.
    std::int32_t frame = 0;
    // Present only when the position went through the time map in beats; frame positions, and
    // positions inside copies placed by frame, have none.
    std::optional<Beats> beats;
};

// A position as written: a frame, or bar, beat and a fraction of a beat.
struct PositionText {
    Word word;
    // Set for `@FRAME` positions, and then bar, beat and fraction are not used.
    std::optional<std::int32_t> frame;
    std::int64_t bar = 1;
    std::int64_t beat = 1;
    // The part of a beat after '+', kept below one whole beat by positionText.
    Beats fraction;
};

// A length as written: beats, frames, or whole bars (`2 bars`).
struct LengthText {
    Word word;
    // At most one form holds the length: beats for `2` or `1+1/2`, bars for `N bars`, and frames
    // for `@N` when neither of the others is set.
    std::optional<Beats> beats;
    std::int64_t frames = 0;
    std::optional<std::int64_t> bars;
};

// A `note`, `on`, `off`, `event` or `play` line, read but not yet placed:
// patterns place theirs once per copy.
struct EventLine {
    // Play lines place a pattern; the other kinds make events directly.
    enum class Kind { Note, On, Off, Raw, Play } kind = Kind::Note;
    Word keyword;
    PositionText at;
    Word noteWord;
    int note = 0;
    // 127 unless a velocity is given; `off` lines store 0.
    int velocity = 127;
    // The kind byte of an `event` line, 0..255, stored as given.
    int rawKind = 0;
    LengthText length;
    // play
    Word patternWord;
    // `times N`, from 1 up to kMaxCopies.
    std::int64_t copies = 1;
    // Semitones added to every note of each copy, -255..255; nested plays add their own on top.
    int transpose = 0;
    // `every LENGTH`: the distance between copy starts; without it each copy follows the last by
    // the pattern's length.
    std::optional<LengthText> every;
};

// A pattern block as read at load: its lines are parsed once and then placed again for every copy
// that plays it.
struct Pattern {
    std::string name;
    Place at;
    // An optional length from the pattern line; without one, the length is the number of whole
    // bars that hold its last event.
    std::optional<LengthText> length;
    std::vector<EventLine> lines;
};

// Where a pattern's copy lies: positions inside it count from its start.
struct Anchor {
    bool top = true;      // the channel itself: positions are absolute
    Position start;
    // The bar length that BAR:BEAT positions inside the copy use for every bar of the pattern,
    // taken from the time map where the copy starts.
    std::int32_t barBeats = 4;
    // The sum of all transpositions from the outermost play down to this copy.
    int transpose = 0;
    const Word* play = nullptr;  // the outermost `play` line, for transposition errors
};

// The words of one statement, taken from left to right.
class Statement {
public:
    // Holds a reference to the line, which must outlive the statement. Word 0 is the keyword, so
    // taking starts at word 1.
    explicit Statement(const Line& line) : line(line) {}

    const Word& keyword() const { return line.words.front(); }
    bool more() const { return next < line.words.size(); }
    const Word& peek() const { return line.words[next]; }
    const Word& at(std::size_t index) const { return line.words[index]; }
    // Takes the next word or throws `KEYWORD: missing WHAT`, placed at the column where the line
    // ends. Callers pass an empty `what` only right after more() has said a word is there.
    const Word& take(const std::string& what) {
        if (!more()) {
            const Word& k = keyword();
            throw PlacedError{Place{k.source, line.number, line.endColumn, k.order}, k.text + ": missing " + what};
        }
        return line.words[next++];
    }
    // Handlers that take a fixed number of words call this last, so trailing words are errors
    // rather than being silently ignored.
    void end() const {
        if (more()) {
            const Word& extra = line.words[next];
            throw PlacedError{placeOf(extra),
                              "unexpected " + quoteWord(extra.text) + " at the end of a " + keyword().text + " line"};
        }
    }

private:
    const Line& line;
    std::size_t next = 1;
};

// A linear search over all device types by exact name, so case matters and a misspelling yields
// nothing.
std::optional<DeviceType> deviceTypeFromName(std::string_view name) {
    for (int t = 0; t < kDeviceTypeCount; ++t) {
        if (name == deviceTypeName(static_cast<DeviceType>(t))) return static_cast<DeviceType>(t);
    }
    return std::nullopt;
}

// One text read for the compile: the song, or a file it includes.
struct Source {
    // The name used in messages, as `name:line:column`.
    std::string name;
    std::filesystem::path path;
    std::string includedFrom;  // " (included from song.txt:3)" and so on outward
};

// Compiling runs in three phases that must come in this order. load splits the song and its
// includes into lines and takes out the pattern and preset blocks, so that patterns and presets
// written anywhere are known before any statement runs. statement then runs each remaining line
// through its keyword's handler, building one channel at a time. finish closes the last channel,
// checks the whole song and encodes it. Handlers report a problem by throwing PlacedError, and
// attempt turns it into a collected error, so the next line still compiles.
class Compiler {
public:
    // Source 0 is the song under the given name. The options are held by reference and must
    // outlive the compiler.
    Compiler(const std::filesystem::path& fileName, const CompileOptions& options) : options(options) {
        sources.push_back(Source{fileName.string(), fileName, {}});
    }

    // Reads the song and its includes into one list of lines, taking out the
    // pattern and preset blocks; errors are collected, not thrown.
    void load(std::string_view text);
    void statement(const Line& line);
    std::vector<std::uint8_t> finish();

    // Runs one step, collecting the error it throws.
    template <typename Step>
    void attempt(Step&& step) {
        // Only PlacedError is caught here; any other exception leaves the compile.
        try {
            step();
        } catch (const PlacedError& e) {
            errors.push_back(e);
        }
    }

    const std::vector<Line>& lines() const { return mainLines; }
    // Collected in the order found; compileSong sorts them by place before reporting.
    std::vector<PlacedError> errors;
    struct Note {
        Place at;
        std::string cause;
        bool advice = false;  // said once for the reader; --strict does not refuse it
    };
    std::vector<Note> warnings;
    const std::string& songTitle() const { return title; }
    const Source& source(int index) const { return sources[static_cast<std::size_t>(index)]; }
    const std::vector<std::filesystem::path>& samplesRead() const { return sampleFiles; }
    const std::vector<std::filesystem::path>& includesRead() const { return includeFiles; }

private:
    using Handler = void (Compiler::*)(Statement&);
    struct Keyword {
        std::string_view name;
        Handler handler;
    };
    // The table statement() searches, in order; the five event keywords share one handler.
    static const std::array<Keyword, 21> kKeywords;

    // Throws at once, so nothing later in the statement runs; the caller's attempt records the
    // error.
    [[noreturn]] void fail(Place at, const std::string& cause) const { throw PlacedError{at, cause}; }
    [[noreturn]] void fail(const Word& word, const std::string& cause) const { fail(placeOf(word), cause); }
    // Compiles on, but says so; strict compiling turns warnings into errors.
    void warn(Place at, const std::string& cause, bool advice = false) {
        // A warning lets compiling go on; with strict options, any warning that is not advice
        // becomes an error when the result is built.
        warnings.push_back(Note{at, cause, advice});
    }

    // --- reading the texts ---
    void loadText(std::string_view text, int source, int depth);
    IncludedText include(const Word& word);
    void blockLine(const Line& line);
    void openPattern(Statement& s);
    void openPreset(Statement& s);
    void closeBlock(const Line& line);
    EventLine eventLine(Statement& s);
    void presetLine(const Line& line);
    void checkPatternCycles();
    // A title, channel name or label goes into the song's names, which carry
    // plain UTF-8 text of a bounded length only.
    void checkName(const Word& word, const std::string& what) const {
        const std::string problem = songNameProblem(word.text);
        if (!problem.empty()) fail(word, what + " " + quoteWord(word.text) + " is " + problem);
    }
    // Set just before the cycle error is thrown, so it holds even though the throw ends the check.
    bool patternCycleFound = false;  // then no pattern is played
    template <typename Shape>
    void warnIfCodecClips(const Word& at, const std::string& name, const Recording& recording,
                          const SampleOptions& options, const Shape& shape);

    // --- statements ---
    void titleLine(Statement& s);
    void tempo(Statement& s);
    void rate(Statement& s);
    void beatsPerBar(Statement& s);
    void swing(Statement& s);
    void channel(Statement& s);
    void gain(Statement& s);
    void route(Statement& s);
    void keepOrder(Statement& s);
    void device(Statement& s);
    void set(Statement& s);
    void blockBytes(Statement& s);
    void hex(Statement& s);
    void sample(Statement& s);
    void events(Statement& s);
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
    std::pair<std::int32_t, float> setValue(DeviceType type, Statement& s);
    int noteNumber(const Word& word) const;
    std::int64_t wordPart(const Word& word, std::string_view part, const std::string& what) const;
    Beats fraction(const Word& word, std::string_view text) const;
    PositionText positionText(const Word& word, bool fromTheStart = true) const;
    LengthText lengthText(Statement& s, bool barsAllowed) const;
    std::int32_t parameter(DeviceType type, const Word& word, bool negativeAllowed) const;
    const Preset& findPreset(const Word& name);

    // --- time ---
    const TimeMap& timeMap(const Word& word);
    void freezeTimeMap();
    Position position(const PositionText& at, const Anchor& anchor);
    std::int32_t frameOf(const Beats& beats, const Word& word);
    std::optional<Position> advance(const Position& start, const LengthText& length, std::int32_t barBeats, const Word& word);
    std::optional<Beats> lengthBeats(const LengthText& length, std::int32_t barBeats) const;
    std::optional<Beats> patternBeats(const Pattern& pattern, std::int32_t barBeats) const;
    std::optional<Beats> lineEnd(const EventLine& line, std::int32_t barBeats) const;
    std::size_t eventsOf(const EventLine& line) const;

    // --- events ---
    void emit(const EventLine& line, const Anchor& anchor, std::vector<const Pattern*>& playing);
    void addEvent(const Word& keyword, std::int32_t frame, int kind, int note, int velocity);
    int transposed(int note, const Anchor& anchor, const Word& word) const;

    // --- building ---
    const std::vector<float>& defaults(DeviceType type);
    std::vector<std::uint8_t> block(DeviceText& device);
    void closeChannel();

    const CompileOptions& options;
    std::vector<Source> sources;
    // Bytes of the included files read so far, measured against kMaxSourceBytes.
    std::size_t sourceBytes = 0;
    // The order given to the most recent line read; see Place::order.
    int lineOrder = 0;
    std::vector<int> includeChain;  // the sources being read, outermost first
    // Every include found, in the order met, even one that then failed to load.
    std::vector<std::filesystem::path> includeFiles;
    std::vector<Line> mainLines;    // every line outside pattern and preset blocks

    // --- blocks being read ---
    std::optional<Pattern> openedPattern;
    std::optional<Preset> openedPreset;
    // Where the open preset's description stands, to refuse a second one; reset for each new
    // preset.
    std::optional<Place> presetDescription;
    std::map<std::string, Pattern, std::less<>> patterns;
    mutable std::map<const Pattern*, std::size_t> patternEvents;  // the events one copy gives, once counted
    std::map<std::string, Preset, std::less<>> presets;
    std::optional<std::map<std::string, Preset, std::less<>>> library;  // read when first needed

    // --- header ---
    std::string title;
    std::vector<std::filesystem::path> sampleFiles;  // every sample file read, in order
    bool titleGiven = false;
    // The song's plain tempo line. It may be zero or negative only when written with `raw`, and
    // then bar:beat positions are refused.
    std::optional<std::int32_t> songTempo;
    std::optional<std::int32_t> songRate;
    // Beats in bar 1, and in every bar up to the first change; 4 when not given.
    std::optional<std::int32_t> barBeats;
    // One tempo, bar-length or swing line, kept until freezeTimeMap puts it in the map: value is
    // the BPM or beat count, bar is the bar a bar-length change applies to, and amount and pair
    // are the swing's fraction and the span in beats of one swung pair.
    struct MapLine {
        Word keyword;
        std::optional<PositionText> at;
        std::int64_t bar = 1;
        std::int32_t value = 0;
        Beats amount;
        Beats pair;
    };
    std::vector<MapLine> tempoLines;
    std::vector<MapLine> barLines;
    std::vector<MapLine> swingLines;
    // Built once, at the first channel or at finish, from the header lines. Channels place their
    // events through it, which is why inHeader refuses header lines once a channel has started.
    std::optional<TimeMap> map;

    // --- blocks ---
    std::int64_t blockBytesTotal = 0;  // what the block-bytes lines asked for so far

    // --- channels ---
    SongData song;
    // The channel being read; it is built into `song` when the next channel starts or at finish.
    std::optional<ChannelText> current;
    // Named channels so far, from name to index, for routes by name and for the duplicate check.
    std::map<std::string, std::int32_t, std::less<>> channelNames;
    // One entry per closed channel, in index order, parallel to song.channels.
    std::vector<ChannelPlace> channelPlaces;
    // Note events made so far in the whole song, measured against kMaxEvents.
    std::size_t eventCount = 0;
    // The velocity note is said once per song, on the first channel whose velocities vary.
    bool velocityNoted = false;

    // Parameter values of freshly built devices, by type, filled when first needed.
    std::array<std::optional<std::vector<float>>, kDeviceTypeCount> deviceDefaults;
};

// Searched in order by statement(); the array's size must equal its number of entries.
const std::array<Compiler::Keyword, 21> Compiler::kKeywords = {{
    {"title", &Compiler::titleLine},
    {"tempo", &Compiler::tempo},
    {"rate", &Compiler::rate},
    {"beats-per-bar", &Compiler::beatsPerBar},
    {"swing", &Compiler::swing},
    {"channel", &Compiler::channel},
    {"gain", &Compiler::gain},
    {"route", &Compiler::route},
    {"keep-order", &Compiler::keepOrder},
    {"device", &Compiler::device},
    {"set", &Compiler::set},
    {"block-bytes", &Compiler::blockBytes},
    {"hex", &Compiler::hex},
    {"sample", &Compiler::sample},
    {"note", &Compiler::events},
    {"on", &Compiler::events},
    {"off", &Compiler::events},
    {"event", &Compiler::events},
    {"play", &Compiler::events},
    {"automate", &Compiler::automate},
    {"point", &Compiler::point},
}};

// Words that open and close blocks or pull in files, handled while reading.
constexpr std::array<std::string_view, 5> kBlockWords = {"pattern", "preset", "end", "include", "description"};

// A quoted first word is never a keyword. An unknown one gets a suggestion drawn from this table
// and the block words, so `tmepo` suggests 'tempo'.
void Compiler::statement(const Line& line) {
    Statement s(line);
    const Word& keyword = s.keyword();
    for (const Keyword& k : kKeywords) {
        if (!keyword.quoted && k.name == keyword.text) {
            (this->*k.handler)(s);
            return;
        }
    }
    std::vector<std::string_view> names;
    for (const Keyword& k : kKeywords) names.push_back(k.name);
    names.insert(names.end(), kBlockWords.begin(), kBlockWords.end());
    fail(keyword, "unknown keyword " + quoteWord(keyword.text) + didYouMean(nearestName(keyword.text, names)));
}

// ---------------------------------------------------------------- reading the texts

void Compiler::load(std::string_view text) {
    // The song is source 0 at depth 0; includes recurse from here.
    loadText(text, 0, 0);
    // A block still open after the last line of every text is reported at its name and dropped, so
    // its lines are compiled nowhere.
    if (openedPattern) {
        errors.push_back({openedPattern->at, "pattern " + quoteWord(openedPattern->name) + " has no `end`"});
        openedPattern.reset();
    }
    if (openedPreset) {
        errors.push_back({openedPreset->at, "preset " + quoteWord(openedPreset->name) + " has no `end`"});
        openedPreset.reset();
    }
    // Runs after all blocks are known, since a pattern may play one written after it.
    attempt([&] { checkPatternCycles(); });
}

void Compiler::loadText(std::string_view text, int source, int depth) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::vector<Line> lines;
    try {
        // splitLines throws on a text it cannot split, and then none of that text's lines is read.
        lines = splitLines(text, sources[static_cast<std::size_t>(source)].name);
    } catch (const TextError& e) {
        // The message from splitLines begins with `file:line:column: `, which is cut off because
        // the place is added again when errors are reported. Its order is one past the last line
        // read, so it sorts after the lines before it.
        errors.push_back({Place{source, e.line, e.column, lineOrder + 1}, std::string(e.what()).substr(
                              std::string(e.file + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": ").size())});
        return;
    }
    // The chain lists the texts being read, so that include() can refuse a file that would include
    // itself.
    includeChain.push_back(source);
    for (Line& line : lines) {
        // Each line takes the next order; the lines of an included file are numbered before the
        // line that follows the include.
        ++lineOrder;
        for (Word& word : line.words) {
            word.source = source;
            word.order = lineOrder;
        }
        const Word& keyword = line.words.front();
        // Includes are handled before any block sorting, so a file included inside an open pattern
        // adds its lines to that pattern.
        if (keyword.text == "include" && !keyword.quoted) {
            attempt([&] {
                Statement s(line);
                const Word& fileWord = s.take("file name in quotes");
                s.end();
                // An include needs both switches: sample-file reading on and an include resolver
                // given.
                if (!options.readSampleFiles || !options.resolveInclude) {
                    fail(fileWord, "included files are not read in this compile");
                }
                // Depth counts nested includes below the song, which is 0, so at most 32 files
                // nest inside it.
                if (depth + 1 > kMaxIncludeDepth) {
                    fail(fileWord, "includes nest deeper than " + std::to_string(kMaxIncludeDepth) + " files");
                }
                const IncludedText found = include(fileWord);
                const std::filesystem::path& path = found.file;
                const std::string& bytes = found.text;
                try {
                    // An included file is checked for its encoding like the song itself; a failure
                    // is placed at the include's file name.
                    checkTextEncoding(bytes, path.string());
                } catch (const TextError& e) {
                    fail(fileWord, e.what());
                }
                // The limit counts included bytes across the whole compile, not per file, so many
                // small includes add up.
                sourceBytes += bytes.size();
                if (sourceBytes > kMaxSourceBytes) {
                    fail(fileWord, "the song and its includes exceed " + std::to_string(kMaxSourceBytes >> 20) + " MiB");
                }
                const Source& outer = sources[static_cast<std::size_t>(source)];
                // The new source's chain reads outward: b.txt included from a.txt:5, itself
                // included from song.txt:3, gives ' (included from a.txt:5 (included from
                // song.txt:3))'.
                sources.push_back(Source{path.string(), path,
                                         " (included from " + outer.name + ":" + std::to_string(line.number) +
                                             outer.includedFrom + ")"});
                // Read at once, so its lines take their place in the order between this include
                // and the next line.
                loadText(bytes, static_cast<int>(sources.size()) - 1, depth + 1);
            });
            continue;
        }
        // Each line is sorted on its own, so an error drops only that line.
        attempt([&] { blockLine(line); });
    }
    includeChain.pop_back();
}

// Asks the resolver for an included text; every file it finds is named in
// the result, read or not, and one already being read is refused.
IncludedText Compiler::include(const Word& word) {
    // The readers are the paths of the texts now being read, outermost first, so the resolver can
    // report a cycle as an index into them.
    IncludeRequest request{word.text, {}};
    for (const int reader : includeChain) request.readers.push_back(sources[static_cast<std::size_t>(reader)].path);
    IncludedText found;
    try {
        found = options.resolveInclude(request);
    } catch (const IncludeError& e) {
        // A failed include is still listed among the files read when the resolver's error names
        // the file.
        if (!e.file.empty()) includeFiles.push_back(e.file);
        fail(word, e.what());
    }
    includeFiles.push_back(found.file);
    // circleAt, when it lies in range, indexes the chain and names the text already being read.
    if (found.circleAt >= 0 && found.circleAt < static_cast<int>(includeChain.size())) {
        const Source& outer = sources[static_cast<std::size_t>(includeChain[static_cast<std::size_t>(found.circleAt)])];
        fail(word, "include " + quoteWord(word.text) + " makes a cycle: " + outer.name + " is already being read");
    }
    return found;
}

// Sorts a line into the pattern or preset being read, or the song's own lines.
void Compiler::blockLine(const Line& line) {
    Statement s(line);
    const Word& keyword = s.keyword();
    const bool plain = !keyword.quoted;
    // `end`, `pattern` and `preset` are checked before any open block, so they act even inside
    // one: `end` closes the block, and the openers refuse to nest.
    if (plain && keyword.text == "end") {
        closeBlock(line);
    } else if (plain && keyword.text == "pattern") {
        openPattern(s);
    } else if (plain && keyword.text == "preset") {
        openPreset(s);
    } else if (openedPattern) {
        // Inside a pattern every line is parsed as an event line now, so a bad line is reported
        // and dropped while the pattern stays open.
        openedPattern->lines.push_back(eventLine(s));
    } else if (openedPreset) {
        presetLine(line);
    } else if (plain && keyword.text == "description") {
        // A description outside a preset is an error here, so the keyword table never has to know
        // the word.
        fail(keyword, "description belongs to a preset block");
    } else {
        mainLines.push_back(line);
    }
}

void Compiler::openPattern(Statement& s) {
    const Word& keyword = s.keyword();
    if (openedPattern || openedPreset) {
        fail(keyword, "a pattern cannot start inside the " + std::string(openedPattern ? "pattern " : "preset ") +
                          quoteWord(openedPattern ? openedPattern->name : openedPreset->name) +
                          ": close it with `end` first");
    }
    const Word& name = s.take("pattern name");
    if (name.text.empty() || startsLikeNumber(name.text)) {
        fail(name, "pattern name " + quoteWord(name.text) + " must not be empty or start with a digit or '-'");
    }
    // Names are unique across the song and all its includes; the message gives the file and line
    // of the first one.
    if (const auto known = patterns.find(name.text); known != patterns.end()) {
        fail(name, "pattern " + quoteWord(name.text) + " is already defined on line " +
                       std::to_string(known->second.at.line) + " of " + source(known->second.at.source).name);
    }
    Pattern pattern;
    pattern.name = name.text;
    pattern.at = placeOf(name);
    // The length is optional, as in `pattern riff 2 bars` or `pattern riff 6`.
    if (s.more()) pattern.length = lengthText(s, true);
    s.end();
    // The pattern opens only after every check, so a `pattern` line in error opens no block.
    openedPattern = std::move(pattern);
}

void Compiler::openPreset(Statement& s) {
    const Word& keyword = s.keyword();
    if (openedPattern || openedPreset) {
        fail(keyword, "a preset cannot start inside the " + std::string(openedPattern ? "pattern " : "preset ") +
                          quoteWord(openedPattern ? openedPattern->name : openedPreset->name) +
                          ": close it with `end` first");
    }
    const Word& name = s.take("preset name");
    if (name.text.empty()) fail(name, "a preset needs a name");
    if (const auto known = presets.find(name.text); known != presets.end()) {
        fail(name, "preset " + quoteWord(name.text) + " is already defined on line " +
                       std::to_string(known->second.at.line) + " of " + source(known->second.at.source).name);
    }
    const Word& typeWord = s.take("device type");
    s.end();
    Preset preset;
    preset.name = name.text;
    preset.at = placeOf(name);
    std::optional<DeviceType> type = deviceTypeFromName(typeWord.text);
    // A quoted type is refused even when its text names a device type.
    if (!type || typeWord.quoted) {
        std::vector<std::string_view> names;
        for (int t = 0; t < kDeviceTypeCount; ++t) names.push_back(deviceTypeName(static_cast<DeviceType>(t)));
        fail(typeWord, "unknown device type " + quoteWord(typeWord.text) + didYouMean(nearestName(typeWord.text, names)));
    }
    // The Sampler's block comes whole from sample or hex, so a preset for it would have nothing to
    // set.
    if (*type == DeviceType::Sampler) fail(typeWord, "the Sampler has no parameters for a preset to set");
    preset.type = *type;
    openedPreset = std::move(preset);
    // Each preset may carry its own description.
    presetDescription.reset();
}

void Compiler::presetLine(const Line& line) {
    Statement s(line);
    const Word& keyword = s.keyword();
    if (!keyword.quoted && keyword.text == "set") {
        // setValue takes the name at word 1 and the value, then ends the line, so the name's place
        // is read back from word 1.
        const auto [index, value] = setValue(openedPreset->type, s);
        const Word& name = s.at(1);
        const auto [earlier, added] = openedPreset->sets.emplace(index, SetLine{value, placeOf(name)});
        if (!added) {
            fail(name, "parameter " + quoteWord(name.text) + " set twice in this preset (first on line " +
                           std::to_string(earlier->second.at.line) + ")");
        }
    } else if (!keyword.quoted && keyword.text == "description") {
        // A description is checked and its place recorded; its text is kept nowhere.
        if (presetDescription) fail(keyword, "description given twice for this preset");
        s.take("description in quotes");
        s.end();
        presetDescription = placeOf(keyword);
    } else {
        fail(keyword, quoteWord(keyword.text) + " cannot stand in a preset, which holds set lines and a description");
    }
}

void Compiler::closeBlock(const Line& line) {
    Statement s(line);
    // Extra words after `end` throw before anything closes, so the block stays open.
    s.end();
    if (openedPattern) {
        std::string name = openedPattern->name;
        // The name is copied first because the same call moves the pattern into the map.
        patterns.emplace(std::move(name), std::move(*openedPattern));
        openedPattern.reset();
    } else if (openedPreset) {
        std::string name = openedPreset->name;
        presets.emplace(std::move(name), std::move(*openedPreset));
        openedPreset.reset();
    } else {
        fail(s.keyword(), "end closes a pattern or a preset, and none is open");
    }
}

// Patterns play patterns; none may, however indirectly, play itself.
void Compiler::checkPatternCycles() {
    // A depth-first search: Open marks patterns on the current chain of plays and Done those fully
    // explored, so meeting an Open pattern again means a cycle.
    enum class Mark { Unseen, Open, Done };
    std::map<std::string_view, Mark> marks;
    std::vector<std::string> trail;
    const auto visit = [&](const auto& self, const Pattern& pattern) -> void {
        marks[pattern.name] = Mark::Open;
        trail.push_back(pattern.name);
        for (const EventLine& line : pattern.lines) {
            if (line.kind != EventLine::Kind::Play) continue;
            const auto inner = patterns.find(line.patternWord.text);
            if (inner == patterns.end()) continue;  // reported where it is played
            const Mark mark = marks[inner->second.name];
            if (mark == Mark::Open) {
                // The cycle is printed from its first pattern on the trail: when a plays b and b
                // plays a, visiting a then b gives 'a -> b -> a'.
                std::string cycle;
                const auto first = std::find(trail.begin(), trail.end(), inner->second.name);
                for (auto it = first; it != trail.end(); ++it) cycle += *it + " -> ";
                patternCycleFound = true;
                // The throw ends the whole search, so only the first cycle found is reported.
                fail(line.patternWord, "patterns play each other in a cycle: " + cycle + inner->second.name);
            }
            if (mark == Mark::Unseen) self(self, inner->second);
        }
        trail.pop_back();
        marks[pattern.name] = Mark::Done;
    };
    // The map iterates in name order, so which cycle is found first does not depend on where the
    // patterns are written.
    for (const auto& [name, pattern] : patterns) {
        if (marks[name] == Mark::Unseen) visit(visit, pattern);
    }
}

// ---------------------------------------------------------------- header

void Compiler::inHeader(const Word& keyword) const {
    // Once a channel has started, header lines are refused: the time map is already built and
    // channels already place events with it.
    if (current) fail(keyword, keyword.text + " belongs to the song header, before the first channel");
}

void Compiler::titleLine(Statement& s) {
    inHeader(s.keyword());
    if (titleGiven) fail(s.keyword(), "title given twice");
    const Word& text = s.take("title in quotes");
    // A title goes through the same name rules as channel names and labels.
    checkName(text, "title");
    title = text.text;
    titleGiven = true;
    s.end();
}

void Compiler::tempo(Statement& s) {
    inHeader(s.keyword());
    const Word& value = s.take("beats per minute");
    // `tempo BPM at BAR:BEAT` is a change and may come any number of times; a plain `tempo BPM`
    // sets the song's tempo, once.
    if (s.more() && s.peek().text == "at" && !s.peek().quoted) {
        s.take("at");
        const Word& atWord = s.take("position");
        s.end();
        MapLine change;
        change.keyword = s.keyword();
        // A change must be at least 1 BPM; the raw form is not allowed for a change.
        change.value = static_cast<std::int32_t>(integer(value, 1, kInt32Max, "tempo"));
        // Parsed without the from-the-start check so the check just below can give the tempo's own
        // message; positions such as 0:1 or 1:0 end up there.
        change.at = positionText(atWord, false);
        if (change.at->frame) fail(atWord, "a tempo change is placed at BAR:BEAT, not at a frame");
        if (change.at->bar < 1 || change.at->beat < 1) fail(atWord, "a tempo change before the song's start");
        tempoLines.push_back(change);
        return;
    }
    if (songTempo) fail(s.keyword(), "tempo given twice (a change is written `tempo BPM at BAR:BEAT`)");
    // The plain tempo accepts any 32-bit value at first so that `tempo 0 raw` or a negative raw
    // tempo can pass; without `raw` it must be above zero.
    const std::int64_t bpm = integer(value, kInt32Min, kInt32Max, "tempo");
    bool raw = false;
    if (s.more()) {
        // The only word allowed after a plain tempo is `raw`.
        const Word& flag = s.take("");
        if (flag.text != "raw") fail(flag, "expected `raw`, `at POSITION` or the end of the line after the tempo");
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
    const Word& countWord = s.take("beat count");
    const auto count = static_cast<std::int32_t>(integer(countWord, 1, kInt32Max, "beats-per-bar"));
    if (s.more()) {
        const Word& at = s.take("at");
        // The word after the count must be an unquoted `at`.
        if (at.text != "at" || at.quoted) fail(at, "expected `at BAR` or the end of the line after the beat count");
        const Word& barWord = s.take("bar");
        s.end();
        MapLine change;
        change.keyword = s.keyword();
        change.value = count;
        // Read in the full 32-bit range so that values below 1 get the specific messages below
        // instead of a range error.
        change.bar = integer(barWord, kInt32Min, kInt32Max, "bar");
        if (change.bar < 1) fail(barWord, "a bar-length change before the song's start: bars count from 1");
        // Bar 1's length is the song's own, so a change there is refused and the plain form is
        // suggested.
        if (change.bar == 1) fail(barWord, "the first bar's length is the song's: write `beats-per-bar " +
                                               countWord.text + "`");
        // Each bar's length may be changed only once.
        for (const MapLine& other : barLines) {
            if (other.bar == change.bar) fail(barWord, "the length of bar " + barWord.text + " is already changed");
        }
        barLines.push_back(change);
        return;
    }
    if (barBeats) fail(s.keyword(), "beats-per-bar given twice (a change is written `beats-per-bar N at BAR`)");
    barBeats = count;
}

void Compiler::swing(Statement& s) {
    inHeader(s.keyword());
    const Word& amountWord = s.take("amount, as in 60%");
    // The amount as an exact fraction: digits, an optional point and up to six decimals, then %.
    std::string_view text = amountWord.text;
    std::optional<Beats> amount;
    if (text.ends_with('%') && !amountWord.quoted) {
        text.remove_suffix(1);
        const std::size_t point = text.find('.');
        // '62.5%' gives the text '62.5', the digits '625' and 1 decimal, so the amount is 625 over
        // 1000; '60%' gives 60 over 100.
        const std::string digits = std::string(text.substr(0, point)) +
                                   (point == std::string_view::npos ? "" : std::string(text.substr(point + 1)));
        const std::size_t decimals = point == std::string_view::npos ? 0 : text.size() - point - 1;
        const std::optional<std::int64_t> value = parseInteger(digits);
        // A sign, an empty digit string or more than six decimals is refused; six decimals keep
        // the denominator at most 10^8.
        if (value && decimals <= 6 && !digits.empty() && digits.front() != '-' && digits.front() != '+') {
            WideInt scale = 100;
            for (std::size_t i = 0; i < decimals; ++i) scale *= 10;
            amount = makeBeats(*value, scale);
        }
    }
    if (!amount) fail(amountWord, "bad swing " + quoteWord(amountWord.text) + ": write a percentage, as in 60%");
    // The fraction must lie strictly between 0 and 1, so 0% and 100% are refused; 50% gives even
    // timing.
    if (amount->numerator <= 0 || amount->numerator >= amount->denominator) {
        fail(amountWord, "swing " + amountWord.text + " must lie between 0% and 100% (50% is straight)");
    }
    MapLine change;
    change.keyword = s.keyword();
    change.amount = *amount;
    // The span of one swung pair in beats: `1/8`, the default, swings a pair filling one beat, and
    // `1/16` a pair filling half a beat.
    change.pair = makeBeats(1, 1);
    while (s.more()) {
        const Word& option = s.take("");
        if ((option.text == "1/8" || option.text == "1/16") && !option.quoted) {
            change.pair = option.text == "1/8" ? makeBeats(1, 1) : makeBeats(1, 2);
        } else if (option.text == "at" && !option.quoted && !change.at) {
            const Word& atWord = s.take("position");
            change.at = positionText(atWord, false);
            if (change.at->frame) fail(atWord, "swing starts at BAR:BEAT, not at a frame");
            if (change.at->bar < 1 || change.at->beat < 1) fail(atWord, "swing from before the song's start");
        } else {
            fail(option, "expected `1/8`, `1/16` or `at POSITION` after the swing amount, not " + quoteWord(option.text));
        }
    }
    // Kept for freezeTimeMap; a line without `at` starts at the song's start, so two such lines
    // fall on one position.
    swingLines.push_back(change);
}

// Bar lengths are known in bars; tempo and swing positions go through them.
void Compiler::freezeTimeMap() {
    // Runs once: the first channel or finish builds the map, and any later call keeps it.
    if (map) return;
    std::vector<BarChange> bars;
    // Bar-length changes may be written in any order, so they are sorted by bar first.
    std::sort(barLines.begin(), barLines.end(), [](const MapLine& a, const MapLine& b) { return a.bar < b.bar; });
    for (const MapLine& line : barLines) bars.push_back(BarChange{line.bar, line.value});
    const std::int32_t firstBar = barBeats.value_or(4);
    // Beat positions need a positive tempo and a rate. Without them only a map of defaults is
    // built, and any tempo change or swing line is an error, tempo changes being reported first.
    const bool timed = songTempo && *songTempo > 0 && songRate;
    if (!timed) {
        const std::vector<MapLine>& changes = !tempoLines.empty() ? tempoLines : swingLines;
        if (!changes.empty()) {
            fail(changes.front().keyword, songTempo ? "tempo changes and swing need a positive tempo"
                                                    : "tempo missing: give `tempo BPM` first");
        }
        // 120 BPM and 44100 frames per second are the defaults where the header gives none, so
        // later code always finds a map.
        map.emplace(songTempo.value_or(120), songRate.value_or(44100), firstBar, bars, std::vector<TempoChange>{},
                    std::vector<SwingChange>{});
        return;
    }
    // A map with bar lengths only, which turns the BAR:BEAT of tempo and swing lines into beats;
    // where a bar starts in beats does not depend on tempo.
    const TimeMap bare(*songTempo, *songRate, firstBar, bars, {}, {});
    const auto beatsOf = [&](const PositionText& at) {
        if (at.beat > bare.barBeats(at.bar)) {
            fail(at.word, "beat " + std::to_string(at.beat) + " is past the " + std::to_string(bare.barBeats(at.bar)) +
                              " beats of bar " + std::to_string(at.bar));
        }
        // Beats from the song's start: with 4 beats per bar, `3:2+1/2` is 8 + 1 + 1/2 = 9 1/2
        // beats. addExact yields nothing on overflow, which is reported as too far out.
        const std::optional<Beats> beats = addExact(bare.barStart(at.bar), makeBeats(at.beat - 1, 1));
        const std::optional<Beats> exact = beats ? addExact(*beats, at.fraction) : std::nullopt;
        if (!exact) fail(at.word, "position " + quoteWord(at.word.text) + " is too far out");
        return *exact;
    };
    std::vector<TempoChange> tempos;
    for (const MapLine& line : tempoLines) {
        const Beats at = beatsOf(*line.at);
        // 1:1 is beat 0; a change there would replace the song's tempo, so it is refused.
        if (at.numerator == 0) {
            fail(line.at->word, "the tempo at 1:1 is the song's own: write it as `tempo " +
                                    std::to_string(line.value) + "` in place of the first tempo");
        }
        tempos.push_back(TempoChange{at, line.value});
    }
    // A stable sort by position, and then adjacent equal positions are refused; that message is
    // placed at the first tempo change line.
    std::stable_sort(tempos.begin(), tempos.end(), [](const TempoChange& a, const TempoChange& b) { return lessThan(a.at, b.at); });
    for (std::size_t i = 1; i < tempos.size(); ++i) {
        if (!lessThan(tempos[i - 1].at, tempos[i].at)) fail(tempoLines.front().keyword, "two tempo changes at one position");
    }
    std::vector<SwingChange> swings;
    for (const MapLine& line : swingLines) {
        // A swing line without `at` starts at beat 0.
        swings.push_back(SwingChange{line.at ? beatsOf(*line.at) : makeBeats(0, 1), line.amount, line.pair});
    }
    std::stable_sort(swings.begin(), swings.end(), [](const SwingChange& a, const SwingChange& b) { return lessThan(a.at, b.at); });
    for (std::size_t i = 1; i < swings.size(); ++i) {
        if (!lessThan(swings[i - 1].at, swings[i].at)) fail(swingLines.front().keyword, "two swing lines start at one position");
    }
    map.emplace(*songTempo, *songRate, firstBar, std::move(bars), std::move(tempos), std::move(swings));
}

// ---------------------------------------------------------------- channels

ChannelText& Compiler::inChannel(const Word& keyword) {
    if (!current) fail(keyword, keyword.text + " belongs to a channel: start one with `channel NAME`");
    return *current;
}

void Compiler::channel(Statement& s) {
    // Tempo and rate must come before the first channel, since the map is built here and header
    // lines after this are refused.
    if (!songTempo) fail(s.keyword(), "tempo missing: give `tempo BPM` before the first channel");
    if (!songRate) fail(s.keyword(), "rate missing: give `rate FRAMES_PER_SECOND` before the first channel");
    if (!map) {
        // The map's errors belong to its own lines; the channel goes on with a plain map.
        try {
            freezeTimeMap();
        } catch (const PlacedError& e) {
            errors.push_back(e);
            map.emplace(*songTempo, *songRate, barBeats.value_or(4), std::vector<BarChange>{},
                        std::vector<TempoChange>{}, std::vector<SwingChange>{});
        }
    }
    // The previous channel is built before the next one starts, so earlier channels' names and
    // indices are settled for routes.
    closeChannel();
    current.emplace();
    // Indices follow the order of channel lines, from 0.
    current->index = static_cast<std::int32_t>(song.channels.size());
    current->at = placeOf(s.keyword());
    current->name = std::to_string(current->index);
    if (s.more()) {
        const Word& name = s.take("name");
        current->name = name.text;
        current->named = true;
        if (name.text.empty() || startsLikeNumber(name.text)) {
            fail(name, "channel name " + quoteWord(name.text) +
                           " must not be empty or start with a digit or '-' "
                           "(routes read those as channel indices)");
        }
        checkName(name, "channel name");
        // A name is registered only after it passes its checks; a duplicate's message names the
        // channel that holds it.
        const auto [known, added] = channelNames.emplace(name.text, current->index);
        if (!added) fail(name, "channel name " + quoteWord(name.text) + " is already channel " + std::to_string(known->second));
    }
    s.end();
}

void Compiler::gain(Statement& s) {
    ChannelText& c = inChannel(s.keyword());
    if (c.gainGiven) fail(s.keyword(), "gain given twice in this channel");
    // A plain float, not bounded to a range here.
    c.data.gain = number(s.take("gain"));
    c.gainGiven = true;
    s.end();
}

void Compiler::route(Statement& s) {
    ChannelText& c = inChannel(s.keyword());
    const Word& source = s.take("source channel");
    std::int64_t index = 0;
    // An unquoted word that looks like a number is an index; anything else, a quoted number too,
    // is a channel name.
    if (!source.quoted && startsLikeNumber(source.text)) {
        index = integer(source, kInt32Min, kInt32Max, "channel index");
    } else {
        const auto named = channelNames.find(source.text);
        if (named == channelNames.end()) {
            std::vector<std::string_view> names;
            for (const auto& [name, channelIndex] : channelNames) names.push_back(name);
            fail(source, "no earlier channel is named " + quoteWord(source.text) +
                             didYouMean(nearestName(source.text, names)));
        }
        index = named->second;
    }
    // Only earlier channels can feed this one: `route 0` in channel 2 is accepted, `route 2` there
    // is not.
    if (index < 0 || index >= c.index) {
        fail(source, "route source " + source.text + " is not an earlier channel (this is channel " +
                         std::to_string(c.index) + ")");
    }
    // The defaults: target buffer 0 at gain 1.
    ChannelRoute r{static_cast<std::int32_t>(index), 0, 1.0f};
    bool bufferGiven = false;
    bool gainGiven = false;
    while (s.more()) {
        const Word& option = s.take("");
        if (option.text == "buffer" && !bufferGiven) {
            const Word& target = s.take("target buffer");
            // Buffers 0..2; buffer 2 starts the side pair, 2 and 3, which only a compressor with
            // its sidechain on reads, as checked when the channel closes.
            r.target = static_cast<std::int32_t>(integer(target, 0, 2, "target buffer"));
            // Only the first side route is remembered, for that warning.
            if (r.target == 2 && !c.sideRoute) c.sideRoute = placeOf(target);
            bufferGiven = true;
        } else if (option.text == "gain" && !gainGiven) {
            r.gain = number(s.take("route gain"));
            gainGiven = true;
        } else {
            fail(option, "expected `buffer T` or `gain G` (each once) in a route, not " + quoteWord(option.text));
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
    // Device lines apply to the device most recently added to this channel.
    if (c.devices.empty()) fail(keyword, keyword.text + " belongs to a device: write `device TYPE` first");
    return c.devices.back();
}

void Compiler::device(Statement& s) {
    ChannelText& c = inChannel(s.keyword());
    const Word& typeWord = s.take("device type");
    // A quoted type is never a device type.
    const std::optional<DeviceType> type = typeWord.quoted ? std::nullopt : deviceTypeFromName(typeWord.text);
    if (!type) {
        std::vector<std::string_view> names;
        std::string typeList;
        for (int t = 0; t < kDeviceTypeCount; ++t) {
            names.push_back(deviceTypeName(static_cast<DeviceType>(t)));
            // Builds 'A, B or C' from the type names for the message.
            typeList += std::string(t == 0 ? "" : t + 1 == kDeviceTypeCount ? " or " : ", ") + std::string(names.back());
        }
        fail(typeWord, "unknown device type " + quoteWord(typeWord.text) + didYouMean(nearestName(typeWord.text, names)) +
                           " (" + typeList + ")");
    }
    DeviceText d;
    d.type = *type;
    d.at = placeOf(typeWord);
    bool presetGiven = false;
    while (s.more()) {
        const Word& option = s.take("");
        // `as` takes a label. Since a label can never be empty, the empty-label test is also the
        // once-only guard, so a second `as` falls to the error below.
        if (option.text == "as" && !option.quoted && d.label.empty()) {
            const Word& label = s.take("label");
            if (label.text.empty() || startsLikeNumber(label.text)) {
                fail(label, "device label " + quoteWord(label.text) +
                                " must not be empty or start with a digit or '-' (automate reads those as indices)");
            }
            // Labels are unique within a channel only; devices in other channels may share one.
            for (std::size_t i = 0; i < c.devices.size(); ++i) {
                if (c.devices[i].label == label.text) {
                    fail(label, "device label " + quoteWord(label.text) + " is already device " + std::to_string(i) +
                                    " of this channel");
                }
            }
            checkName(label, "device label");
            d.label = label.text;
        } else if (option.text == "preset" && !option.quoted && !presetGiven) {
            const Word& name = s.take("preset name");
            // The song's own presets are found before library ones of the same name.
            const Preset& preset = findPreset(name);
            if (preset.type != d.type) {
                fail(name, "preset " + quoteWord(name.text) + " is for the " + deviceTypeName(preset.type) + ", not the " +
                               deviceTypeName(d.type));
            }
            // The preset's values are copied now; the device's own set lines override them when
            // the block is built.
            d.presetSets = preset.sets;
            presetGiven = true;
        } else {
            fail(option, "expected `as LABEL` or `preset NAME` (each once) after the device type, not " +
                             quoteWord(option.text));
        }
    }
    c.devices.push_back(std::move(d));
}

const Preset& Compiler::findPreset(const Word& name) {
    if (const auto own = presets.find(name.text); own != presets.end()) return own->second;
    if (!library) {
        // Emplaced before reading, so the library is asked for only once per compile; if reading
        // throws, later lookups search an empty library.
        library.emplace();
        std::vector<LibraryPreset> found;
        try {
            if (options.presetLibrary) found = options.presetLibrary();
        } catch (const TextError& e) {
            fail(name, std::string("the preset library does not read: ") + e.what());
        }
        for (const LibraryPreset& entry : found) {
            // Each library entry becomes a source of its own, so its messages name its file and
            // line.
            sources.push_back(Source{entry.file.string(), entry.file, {}});
            const int source = static_cast<int>(sources.size()) - 1;
            Preset preset;
            preset.name = entry.name;
            // Library lines take the order of the word that first needed the library, so their
            // messages sort beside that device line.
            preset.at = Place{source, entry.line, 1, name.order};
            const std::optional<DeviceType> type = deviceTypeFromName(entry.deviceType);
            // An entry with an unknown type or the Sampler is recorded as an error and skipped,
            // and the other entries are still read.
            if (!type || *type == DeviceType::Sampler) {
                errors.push_back({preset.at, "preset " + quoteWord(entry.name) + " names no device type with parameters: " +
                                                 quoteWord(entry.deviceType)});
                continue;
            }
            preset.type = *type;
            // The body is keyed by line number; each line is split on its own and renumbered to
            // its place in the file.
            for (const auto& [number, text] : entry.body) {
                std::vector<Line> split;
                try {
                    split = splitLines(text, entry.file.string());
                } catch (const TextError& e) {
                    errors.push_back({Place{source, number, e.column, name.order}, "bad line in the preset library"});
                    continue;
                }
                for (Line& line : split) {
                    line.number = number;
                    for (Word& word : line.words) {
                        word.line = number;
                        word.source = source;
                        word.order = name.order;
                    }
                    attempt([&] {
                        Statement s(line);
                        if (s.keyword().text != "set") fail(s.keyword(), "a preset holds set lines");
                        const auto [index, value] = setValue(preset.type, s);
                        // emplace keeps the first value when a library preset sets a parameter
                        // twice.
                        preset.sets.emplace(index, SetLine{value, placeOf(line.words[1])});
                    });
                }
            }
            library->emplace(entry.name, std::move(preset));
        }
    }
    if (const auto shipped = library->find(name.text); shipped != library->end()) return shipped->second;
    std::vector<std::string_view> names;
    for (const auto& [known, preset] : presets) names.push_back(known);
    for (const auto& [known, preset] : *library) names.push_back(known);
    // The hint about a missing library shows only when no library callback is given and the song
    // defines no presets.
    fail(name, "no preset is named " + quoteWord(name.text) + didYouMean(nearestName(name.text, names)) +
                   (!options.presetLibrary && presets.empty() ? " (no preset library is installed)" : ""));
}

void Compiler::claimWholeBlock(DeviceText& device, DeviceText::Whole kind, const Word& keyword) const {
    // Hex lines may follow one another, each appending to the same block.
    const bool continuesHex = kind == DeviceText::Whole::Hex && device.whole == DeviceText::Whole::Hex;
    if (continuesHex) return;
    if (device.whole != DeviceText::Whole::None) {
        fail(keyword, keyword.text + ": this device's block is already given by " +
                          (device.whole == DeviceText::Whole::Hex ? "hex lines" : "a sample"));
    }
    // A whole block must be the device's first content, so a set, a preset or block-bytes already
    // given makes it an error.
    if (!device.sets.empty() || device.blockBytes || !device.presetSets.empty()) {
        fail(keyword, keyword.text + " gives the whole block and cannot follow set, preset or block-bytes");
    }
    device.whole = kind;
    device.wholeAt = placeOf(keyword);
}

std::pair<std::int32_t, float> Compiler::setValue(DeviceType type, Statement& s) {
    const Word& name = s.take("parameter name");
    // Set lines take only names or non-negative indices.
    const std::int32_t index = parameter(type, name, false);
    // The value is read as a device block holds it, as opposed to an automation point.
    const float value = parameterValue(type, index, s.take("value"), ParamSource::Block);
    s.end();
    return {index, value};
}

void Compiler::set(Statement& s) {
    DeviceText& d = inDevice(s.keyword());
    if (d.type == DeviceType::Sampler) {
        fail(s.keyword(), "the Sampler has no parameters; give its block with sample or hex");
    }
    if (d.whole != DeviceText::Whole::None) {
        fail(s.keyword(), "set cannot follow hex lines, which give the whole block");
    }
    const auto [index, value] = setValue(d.type, s);
    const Word& name = s.at(1);
    // Each parameter may be set once per device; the message names the line of the first set.
    const auto [earlier, added] = d.sets.emplace(index, SetLine{value, placeOf(name)});
    if (!added) {
        fail(name, "parameter " + quoteWord(name.text) + " set twice (first on line " +
                       std::to_string(earlier->second.at.line) + ")");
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
    // Written as a subtraction so the running total never has to exceed the bound: with 100 bytes
    // left, a request for 101 fails.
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
    // A hex line needs at least one word of digits; each word appends its bytes.
    do {
        appendHex(s.take("hex digits"), d.wholeBlock);
    } while (s.more());
}

void Compiler::appendHex(const Word& word, std::vector<std::uint8_t>& bytes) const {
    if (word.text.size() % 2 != 0) fail(word, "hex " + quoteWord(word.text) + " has an odd number of digits");
    // Columns count from the word's start; a quoted word's digits start one column later, past its
    // opening quote.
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
                fail(Place{word.source, word.line, firstColumn + static_cast<int>(k), word.order},
                     std::string("'") + c + "' is not a hex digit");
            }
            // The first digit of a pair is the high half: 'A5' gives 0xA5, which is 165.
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
        // trim needs both times, with the end after the start, as in `trim 0.1 2.5` or `trim 0
        // 250ms`.
        if (option.text == "trim" && !trimGiven) {
            options.trimStart = seconds(s.take("trim start"));
            options.trimEnd = seconds(s.take("trim end"));
            if (*options.trimEnd <= *options.trimStart) fail(option, "trim: the end must come after the start");
            trimGiven = true;
        } else if (option.text == "gain" && !gainGiven) {
            const Word& gainWord = s.take("gain in dB");
            // A trailing 'dB' is optional: '-6dB' and '-6' both give -6.
            const std::string_view text = std::string_view(gainWord.text).substr(
                0, gainWord.text.ends_with("dB") ? gainWord.text.size() - 2 : gainWord.text.size());
            const std::optional<float> db = parseFloat(text);
            if (!db || gainWord.quoted || !std::isfinite(*db)) fail(gainWord, "bad gain " + quoteWord(gainWord.text) + ": write dB, as in -6dB");
            options.gainDb = *db;
            gainGiven = true;
        } else if (option.text == "normalize" && !options.normalize) {
            options.normalize = true;
        } else {
            fail(option, "expected `trim START END`, `gain DB` or `normalize` (each once) after the file, not " +
                             quoteWord(option.text));
        }
    }
    // `this->options` is the compile's options; the local `options` is this sample's.
    if (!this->options.readSampleFiles || !this->options.resolveSample) {
        fail(path, "sample files are not read in this compile");
    }
    // The recording as the line's options shape it; the codec check asks
    // again with other gains.
    const auto shape = [&](const SampleOptions& with) {
        // The request carries the path of the text the sample line stands in, and the song's rate,
        // which is set because a channel line needs it.
        return this->options.resolveSample(SampleRequest{path.text, source(path.source).path, *songRate, with});
    };
    try {
        ResolvedSample resolved = shape(options);
        // Only a resolved file with a path goes on the list of sample files read.
        if (!resolved.file.empty()) sampleFiles.push_back(resolved.file);
        // The sampler block is built from the shaped recording's samples and rate.
        d.wholeBlock = makeSamplerBlock(resolved.recording.samples, resolved.recording.rate);
        warnIfCodecClips(s.keyword(), path.text, resolved.recording, options,
                         [&](const SampleOptions& with) { return shape(with).recording; });
    } catch (const std::exception& e) {
        fail(path, e.what());
    }
}

// The song carries the recording GSM-compressed, and the codec's prediction
// can overshoot a loud transient past full scale, where the decoder clips it.
// The advice is a gain on the sample line, checked by shaping the recording
// with it: a recording that its gain already drove past 16 bits needs more
// than the cut that suits its clipped form.
template <typename Shape>
void Compiler::warnIfCodecClips(const Word& at, const std::string& name, const Recording& recording,
                                const SampleOptions& options, const Shape& shape) {
    // No warning unless the codec form has clipped samples.
    const std::int64_t clipped = gsmClippedSamples(recording.samples);
    if (clipped == 0) return;
    const auto peakOf = [](const Recording& r) {
        int peak = 0;
        for (const std::int16_t s : r.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
        return peak;
    };
    const auto decibels = [](double db, int digits) {
        const double scale = digits == 1 ? 10.0 : 100.0;
        const double shown = std::round(db * scale) / scale;
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", digits, shown == 0.0 ? 0.0 : shown);  // no "-0.0"
        return std::string(text);
    };
    // The peak in dBFS for the message: a peak of 16384 shows as -6.02.
    const int peak = peakOf(recording);
    const std::string cause = "sample " + name + " clips in its GSM 06.10 form: " + std::to_string(clipped) +
                              " samples decode at full scale (" + decibels(20.0 * std::log10(peak / 32768.0), 2) +
                              " dBFS before the codec)";
    // The gain that gave the recording its level: normalize chose one of its own.
    double levelDb = options.gainDb;
    SampleOptions with = options;
    with.normalize = false;
    // With normalize the level gain is found by shaping again at 0 dB without normalize and
    // comparing peaks: a peak of 32000 against a raw peak of 16000 gives about 6.02 dB.
    if (options.normalize) {
        with.gainDb = 0.0;
        const int rawPeak = peakOf(shape(with));
        // A silent raw recording gives no level to compare, so no advice is given.
        if (rawPeak == 0) return;
        levelDb = 20.0 * std::log10(static_cast<double>(peak) / rawPeak);
    }
    // The cut its 16-bit form needs is where the search starts.
    for (double cut = gsmCutAvoidingClip(recording.samples).value_or(kGsmMostCutDb + kGsmCutStepDb);
         cut <= kGsmMostCutDb; cut += kGsmCutStepDb) {
        // Each try lowers the level by the cut and rounds down to a tenth of a dB: a level of 3.04
        // dB and a cut of 1.0 give 2.0 dB. When gsmCutAvoidingClip finds no cut, the search starts
        // past the largest cut and no gain is tried.
        with.gainDb = std::floor((levelDb - cut) * 10.0) / 10.0;
        // Each gain is checked on the recording shaped with it, not on the clipped form.
        if (gsmClippedSamples(shape(with).samples) > 0) continue;
        const std::string gain = "`gain " + decibels(with.gainDb, 1) + "dB`";
        warn(placeOf(at), cause + "; " + gain + (options.normalize ? " instead of `normalize`" : "") + " avoids it");
        return;
    }
    // Reached when every cut up to kGsmMostCutDb still clips.
    warn(placeOf(at), cause + "; no cut of up to " + decibels(kGsmMostCutDb, 1) + " dB avoids it");
}

double Compiler::seconds(const Word& word) const {
    // A plain non-negative number is seconds; otherwise only a millisecond value is accepted, so
    // '250ms' gives 0.25.
    if (const std::optional<float> plain = parseFloat(word.text); plain && !word.quoted && *plain >= 0.0f) return *plain;
    const std::optional<UnitText> unit = word.quoted ? std::nullopt : parseUnitText(word.text);
    if (!unit || unit->unit != ParamUnit::Milliseconds || unit->value < 0.0) {
        fail(word, "bad time " + quoteWord(word.text) + ": write seconds, as in 0.25 or 250ms");
    }
    return unit->value / 1000.0;
}

// ---------------------------------------------------------------- events

EventLine Compiler::eventLine(Statement& s) {
    EventLine line;
    line.keyword = s.keyword();
    const std::string& k = line.keyword.text;
    // Velocities are 0..255.
    const auto velocity = [&] { return static_cast<int>(integer(s.take("velocity"), 0, 255, "velocity")); };
    // Inside a pattern a quoted first word is never a keyword.
    if (line.keyword.quoted) {
        fail(line.keyword, "unknown keyword " + quoteWord(k));
    } else if (k == "note") {
        line.kind = EventLine::Kind::Note;
        line.at = positionText(s.take("position"));
        line.noteWord = s.take("note");
        line.note = noteNumber(line.noteWord);
        line.length = lengthText(s, false);
        // A note's length must be positive: zero beats, or zero or fewer frames, are refused. Bars
        // are not allowed, so `2 bars` leaves `bars` over and the line fails.
        if (line.length.beats ? line.length.beats->numerator == 0 : line.length.frames <= 0) {
            fail(line.length.word, "a note needs a positive length");
        }
        // An optional velocity ends the line; 127 otherwise.
        if (s.more()) line.velocity = velocity();
    } else if (k == "on" || k == "off") {
        line.kind = k == "on" ? EventLine::Kind::On : EventLine::Kind::Off;
        line.at = positionText(s.take("position"));
        line.noteWord = s.take("note");
        line.note = noteNumber(line.noteWord);
        line.velocity = 0;
        // `on` takes an optional velocity, 127 by default; `off` always stores 0.
        if (k == "on") line.velocity = s.more() ? velocity() : 127;
    } else if (k == "event") {
        line.kind = EventLine::Kind::Raw;
        line.at = positionText(s.take("position"));
        line.rawKind = static_cast<int>(integer(s.take("kind"), 0, 255, "event kind"));
        line.noteWord = s.take("note");
        line.note = noteNumber(line.noteWord);
        // A raw event needs all four: position, kind, note and velocity.
        line.velocity = velocity();
    } else if (k == "play") {
        line.kind = EventLine::Kind::Play;
        line.patternWord = s.take("pattern name");
        const Word& at = s.take("`at POSITION`");
        // `at` must stand between the pattern name and its position.
        if (at.text != "at" || at.quoted) fail(at, "expected `at POSITION` after the pattern name, not " + quoteWord(at.text));
        line.at = positionText(s.take("position"));
        bool copiesGiven = false;
        bool transposeGiven = false;
        while (s.more()) {
            const Word& option = s.take("");
            if (option.text == "times" && !option.quoted && !copiesGiven) {
                line.copies = integer(s.take("copy count"), 1, kMaxCopies, "copy count");
                copiesGiven = true;
            } else if (option.text == "transpose" && !option.quoted && !transposeGiven) {
                const Word& shift = s.take("semitones");
                std::string_view text = shift.text;
                // '+3st', '3st', '+3' and '-12' are all accepted; the stripped text is parsed and
                // the message is placed at the whole word.
                if (text.ends_with("st")) text.remove_suffix(2);
                if (text.starts_with('+')) text.remove_prefix(1);
                line.transpose = static_cast<int>(integer(shift, text, -255, 255, "transposition"));
                transposeGiven = true;
            } else if (option.text == "every" && !option.quoted && !line.every) {
                line.every = lengthText(s, true);
                // A distance of zero beats, or of zero or fewer frames, is refused; a bar count is
                // already at least 1.
                if (line.every->beats ? line.every->beats->numerator == 0 : (!line.every->bars && line.every->frames <= 0)) {
                    fail(line.every->word, "copies need a positive distance");
                }
            } else {
                fail(option, "expected `times N`, `transpose ST` or `every LENGTH` (each once), not " +
                                 quoteWord(option.text));
            }
        }
    } else {
        fail(line.keyword, quoteWord(k) + " cannot stand in a pattern, which holds note, on, off, event and play lines");
    }
    s.end();
    return line;
}

void Compiler::events(Statement& s) {
    // Checked only for the channel; the line itself is parsed by the same code as pattern lines.
    inChannel(s.keyword());
    const EventLine line = eventLine(s);
    // Counting or copying through a cycle would never end; the cycle itself
    // is reported where the patterns are written.
    if (line.kind == EventLine::Kind::Play && patternCycleFound) {
        fail(line.patternWord, "not played: patterns play each other in a cycle");
    }
    // Counted before any event is made, so a line that would pass the cap adds nothing; eventsOf
    // saturates instead of overflowing.
    if (eventCount + eventsOf(line) > kMaxEvents) {
        fail(s.keyword(), "the song would hold more than " + std::to_string(kMaxEvents) +
                              " note events and pattern copies");
    }
    std::vector<const Pattern*> playing;
    // A top anchor: positions are absolute and no transposition applies.
    emit(line, Anchor{}, playing);
}

PositionText Compiler::positionText(const Word& word, bool fromTheStart) const {
    const std::string_view text = word.text;
    PositionText at;
    at.word = word;
    // `@N` is a frame, any 32-bit value here; position() bounds it inside copies.
    if (text.starts_with('@') && !word.quoted) {
        at.frame = static_cast<std::int32_t>(integer(word, text.substr(1), kInt32Min, kInt32Max, "frame"));
        return at;
    }
    const std::size_t colon = text.find(':');
    // Without a colon, or in quotes, it is not a position.
    if (colon == std::string_view::npos || word.quoted) {
        fail(word, "bad position " + quoteWord(word.text) + ": write BAR:BEAT, BAR:BEAT+N/D or @FRAME");
    }
    const std::string_view rest = text.substr(colon + 1);
    const std::size_t plus = rest.find('+');
    // Bar and beat are whole numbers within ±2147483647: `2:3+1/4` gives bar 2, beat 3 and a
    // quarter of a beat.
    at.bar = wordPart(word, text.substr(0, colon), "bar");
    at.beat = wordPart(word, rest.substr(0, plus), "beat");
    // fromTheStart is false only for tempo and swing positions, which give their own message for
    // values below 1.
    if (fromTheStart && (at.bar < 1 || at.beat < 1)) {
        fail(word, "position " + quoteWord(word.text) + " lies before the song start (or the pattern's): bars and beats count from 1");
    }
    if (plus != std::string_view::npos) {
        at.fraction = fraction(word, rest.substr(plus + 1));
        // The fraction must stay under one beat: `1:1+4/4` is refused, and `1:2` is written
        // instead.
        if (at.fraction.numerator >= at.fraction.denominator) {
            fail(word, "the fraction in " + quoteWord(word.text) + " is not below one beat");
        }
    }
    return at;
}

LengthText Compiler::lengthText(Statement& s, bool barsAllowed) const {
    LengthText result;
    result.word = s.take("length");
    const Word& word = result.word;
    const std::string_view text = word.text;
    // `2 bars` or `1 bar` when bars are allowed; the count, not the following word, is checked for
    // range.
    if (barsAllowed && s.more() && (s.peek().text == "bars" || s.peek().text == "bar") && !s.peek().quoted) {
        s.take("bars");
        result.bars = integer(word, 1, kInt32Max, "bar count");
        return result;
    }
    // `@N` is N frames; a negative count passes here, and callers refuse it where it matters.
    if (text.starts_with('@') && !word.quoted) {
        result.frames = integer(word, text.substr(1), kInt32Min, kInt32Max, "length in frames");
        return result;
    }
    const std::string usage = barsAllowed ? "beats (2, 1/2, 1+1/2), N bars or @FRAMES" : "beats (2, 1/2, 1+1/2) or @FRAMES";
    if (word.quoted || text.empty()) fail(word, "bad length " + quoteWord(word.text) + ": write " + usage);
    const std::size_t plus = text.find('+');
    // A text with '/' but no '+' is a fraction alone: '3/4' is three quarters of a beat, '1+1/2'
    // one and a half, '2' two.
    const bool onlyFraction = plus == std::string_view::npos && text.find('/') != std::string_view::npos;
    const std::int64_t whole = onlyFraction ? 0 : wordPart(word, text.substr(0, plus), "beat count");
    // A negative whole count is refused here; '-1/2' fails in fraction instead.
    if (whole < 0) fail(word, "bad length " + quoteWord(word.text) + ": write " + usage);
    result.beats = makeBeats(whole, 1);
    if (onlyFraction) result.beats = fraction(word, text);
    if (plus != std::string_view::npos) result.beats = *result.beats + fraction(word, text.substr(plus + 1));
    return result;
}

const TimeMap& Compiler::timeMap(const Word& word) {
    // Every placement in beats needs a positive tempo, so a `raw` tempo of 0 or less refuses it.
    // The map is set by then, since channel() builds it and these callers need a channel.
    if (*songTempo <= 0) fail(word, "bar:beat positions and beat lengths need a positive tempo");
    return *map;
}

Position Compiler::position(const PositionText& at, const Anchor& anchor) {
    if (at.frame) {
        // At the top a frame is absolute; in a copy it is an offset from the copy's start frame,
        // kept within 32 bits.
        if (anchor.top) return {*at.frame, std::nullopt};
        const std::int64_t frame = std::int64_t{anchor.start.frame} + *at.frame;
        if (frame < kInt32Min || frame > kInt32Max) {
            fail(at.word, "position " + quoteWord(at.word.text) + " of this copy lies outside the frames a song can hold");
        }
        return {static_cast<std::int32_t>(frame), std::nullopt};
    }
    const TimeMap& times = timeMap(at.word);
    // At the top each bar has the map's length; inside a copy every bar of the pattern has the
    // copy's bar length.
    const std::int32_t perBar = anchor.top ? times.barBeats(at.bar) : anchor.barBeats;
    if (at.beat > perBar) {
        fail(at.word, "beat " + std::to_string(at.beat) + " is past the " + std::to_string(perBar) + " beats of a bar");
    }
    // In a copy with 3 beats per bar, `2:1` is (2 - 1) * 3 = 3 beats from the copy's start.
    const Beats base = anchor.top ? times.barStart(at.bar) : makeBeats(WideInt{at.bar - 1} * perBar, 1);
    std::optional<Beats> beats = addExact(base, makeBeats(at.beat - 1, 1));
    if (beats) beats = addExact(*beats, at.fraction);
    if (beats && !anchor.top) {
        // A copy placed by frame has no beat position, so its events are measured in frames from
        // that frame through the map; they carry no beats, so notes in it also measure their ends
        // in frames.
        if (!anchor.start.beats) {
            const std::optional<std::int64_t> frames = times.lengthFrames(anchor.start.frame, *beats);
            const std::int64_t frame = frames ? anchor.start.frame + *frames : kInt32Max + std::int64_t{1};
            if (frame > kInt32Max) {
                fail(at.word, "position " + quoteWord(at.word.text) + " lies past the last frame a song can hold (" +
                                  kLastFrameText + ")");
            }
            return {static_cast<std::int32_t>(frame), std::nullopt};
        }
        // A copy with a beat position adds its beats exactly, so its events fall on the map's
        // beats.
        beats = addExact(*anchor.start.beats, *beats);
    }
    // frameAt yields nothing past the last frame; an addExact overflow also ends up here.
    const std::optional<std::int32_t> frame = beats ? times.frameAt(*beats) : std::nullopt;
    if (!frame) {
        fail(at.word, "position " + quoteWord(at.word.text) + " lies past the last frame a song can hold (" +
                          kLastFrameText + ")");
    }
    return {*frame, beats};
}

std::optional<Beats> Compiler::lengthBeats(const LengthText& length, std::int32_t perBar) const {
    // Bars become beats at the given bar length, so 2 bars at 3 beats per bar are 6; frame lengths
    // give nothing.
    if (length.bars) return makeBeats(WideInt{*length.bars} * perBar, 1);
    return length.beats;
}

// The end of `length` after `start`: in beats when both are, else in frames.
// Nothing past the last frame.
std::optional<Position> Compiler::advance(const Position& start, const LengthText& length, std::int32_t perBar,
                                          const Word& word) {
    const std::optional<Beats> beats = lengthBeats(length, perBar);
    std::optional<std::int64_t> end;
    std::optional<Beats> endBeats;
    // A frame length adds frames directly, in 64 bits, so the bound check below catches any
    // overflow.
    if (!beats) {
        end = start.frame + length.frames;
    } else if (start.beats) {
        // When the start has beats, the end is found exactly in beats and then converted, so a
        // note ending on a beat lands on that beat's frame.
        endBeats = addExact(*start.beats, *beats);
        if (endBeats) {
            if (const std::optional<std::int32_t> frame = timeMap(word).frameAt(*endBeats)) end = *frame;
        }
    } else {
        // Otherwise the length is measured in frames from the start frame through the map.
        const std::optional<std::int64_t> frames = timeMap(word).lengthFrames(start.frame, *beats);
        if (frames) end = start.frame + *frames;
    }
    if (!end || *end > kInt32Max || *end < kInt32Min) return std::nullopt;
    // endBeats stays empty unless the start had beats.
    return Position{static_cast<std::int32_t>(*end), endBeats};
}

// A pattern's length in beats as played where bars hold `perBar` beats:
// given, or the whole bars that hold its last event's end.
std::optional<Beats> Compiler::patternBeats(const Pattern& pattern, std::int32_t perBar) const {
    // A given length wins, even when events reach past it.
    if (pattern.length) return lengthBeats(*pattern.length, perBar);
    Beats last = makeBeats(0, 1);
    for (const EventLine& line : pattern.lines) {
        const std::optional<Beats> end = lineEnd(line, perBar);
        // An event placed in frames, or a note measured in frames, leaves the length unknown, so
        // the pattern must give one.
        if (!end) {
            fail(pattern.at, "pattern " + quoteWord(pattern.name) +
                                 " places events in frames: give its length, as in `pattern " + pattern.name +
                                 " 2 bars`");
        }
        if (lessThan(last, *end)) last = *end;
    }
    // Rounds up to whole bars, at least one: with 4 beats per bar a last end of 9/2 beats gives (9
    // + 8 - 1) / 8 = 2 bars, so 8 beats; an empty pattern is one bar.
    const WideInt bars = std::max<WideInt>(1, (last.numerator + last.denominator * perBar - 1) / (last.denominator * perBar));
    return makeBeats(bars * perBar, 1);
}

// Where a pattern line's last event lies, in beats from the pattern's start;
// nothing for events placed in frames.
std::optional<Beats> Compiler::lineEnd(const EventLine& line, std::int32_t perBar) const {
    if (line.at.frame) return std::nullopt;
    // Beats from the pattern's start at the given bar length: `2:3+1/2` at 4 beats per bar is 4 +
    // 2 + 1/2 = 6 1/2.
    Beats at = makeBeats(WideInt{line.at.bar - 1} * perBar + line.at.beat - 1, 1) + line.at.fraction;
    if (line.kind == EventLine::Kind::Note) {
        const std::optional<Beats> length = lengthBeats(line.length, perBar);
        if (!length) return std::nullopt;
        return at + *length;
    }
    // On, off and raw events end where they stand.
    if (line.kind != EventLine::Kind::Play) return at;
    const auto inner = patterns.find(line.patternWord.text);
    if (inner == patterns.end()) fail(line.patternWord, "no pattern is named " + quoteWord(line.patternWord.text));
    const std::optional<Beats> length = patternBeats(inner->second, perBar);
    const std::optional<Beats> every = line.every ? lengthBeats(*line.every, perBar) : length;
    if (!length || !every) return std::nullopt;
    // The last copy starts every times (copies - 1) after the line's position and lasts the inner
    // pattern's length: at 0, with 4-beat copies played 3 times, the end is 0 + 8 + 4 = 12 beats.
    return at + makeBeats(every->numerator * (line.copies - 1), every->denominator) + *length;
}

// How many events a line gives, and copies it makes, counted before any is
// made (at most one past the bound).
std::size_t Compiler::eventsOf(const EventLine& line) const {
    // A note is an on and an off; on, off and raw events count one each; an unknown pattern counts
    // 0, since emit reports it.
    if (line.kind == EventLine::Kind::Note) return 2;
    if (line.kind != EventLine::Kind::Play) return 1;
    const auto inner = patterns.find(line.patternWord.text);
    if (inner == patterns.end()) return 0;
    const auto known = patternEvents.find(&inner->second);
    std::size_t each = 1;  // the copy itself counts, so that empty copies cannot multiply unbounded
    if (known != patternEvents.end()) {
        each = known->second;
    } else {
        // Each inner line's count is added, stopping at one past kMaxEvents: a pattern of three
        // notes gives 1 + 6 = 7 per copy. The count is kept per pattern, so a pattern played many
        // times is counted once.
        for (const EventLine& innerLine : inner->second.lines) each = std::min(kMaxEvents + 1, each + eventsOf(innerLine));
        patternEvents.emplace(&inner->second, each);
    }
    const auto copies = static_cast<std::size_t>(line.copies);
    // The division avoids overflowing the product; anything above the cap comes back as kMaxEvents
    // + 1.
    return each != 0 && copies > (kMaxEvents + 1) / each ? kMaxEvents + 1 : each * copies;
}

int Compiler::transposed(int note, const Anchor& anchor, const Word& word) const {
    // The transposition is the sum along the chain of plays, so a note shifted out of 0..255 is
    // refused: note 250 shifted by 10 becomes 260.
    const int shifted = note + anchor.transpose;
    if (shifted < 0 || shifted > 255) {
        // Inside a copy the error is placed at the outermost play line, where the transposition is
        // written.
        fail(anchor.play ? *anchor.play : word, "transposed by " + std::to_string(anchor.transpose) + ", note " +
                                                    word.text + " becomes " + std::to_string(shifted) +
                                                    ", outside 0..255");
    }
    return shifted;
}

void Compiler::emit(const EventLine& line, const Anchor& anchor, std::vector<const Pattern*>& playing) {
    const Word& keyword = line.keyword;
    if (line.kind != EventLine::Kind::Play) {
        // Position and transposition are checked before the event kind, so their errors come
        // first.
        const Position at = position(line.at, anchor);
        const int note = transposed(line.note, anchor, line.noteWord);
        switch (line.kind) {
        case EventLine::Kind::Note: {
            // The note's length is measured from its start, in beats when the start has them.
            const std::optional<Position> end = advance(at, line.length, anchor.barBeats, line.length.word);
            if (!end) fail(line.length.word, "the note ends past the last frame a song can hold (" + kLastFrameText + ")");
            // The off is added right after its on, so a channel's events keep the order they were
            // made in until they are sorted when the channel closes.
            addEvent(keyword, at.frame, NoteEvent::NoteOn, note, line.velocity);
            addEvent(keyword, end->frame, NoteEvent::NoteOff, note, 0);
            break;
        }
        case EventLine::Kind::On: addEvent(keyword, at.frame, NoteEvent::NoteOn, note, line.velocity); break;
        case EventLine::Kind::Off: addEvent(keyword, at.frame, NoteEvent::NoteOff, note, 0); break;
        // Raw events store their kind byte as given.
        default: addEvent(keyword, at.frame, line.rawKind, note, line.velocity); break;
        }
        return;
    }
    const auto found = patterns.find(line.patternWord.text);
    // A quoted pattern name is refused even when it matches.
    if (found == patterns.end() || line.patternWord.quoted) {
        std::vector<std::string_view> names;
        for (const auto& [name, pattern] : patterns) names.push_back(name);
        fail(line.patternWord, "no pattern is named " + quoteWord(line.patternWord.text) +
                                   didYouMean(nearestName(line.patternWord.text, names)));
    }
    const Pattern& pattern = found->second;
    // The stack of patterns being expanded refuses a pattern inside itself at play time.
    if (std::find(playing.begin(), playing.end(), &pattern) != playing.end()) {
        fail(line.patternWord, "pattern " + quoteWord(pattern.name) + " plays itself");
    }
    const Position start = position(line.at, anchor);
    // The bar length where the play starts; a play placed by frame uses the song's first-bar
    // length.
    const std::int32_t perBar =
        start.beats ? timeMap(line.at.word).barBeatsAt(*start.beats) : barBeats.value_or(4);
    LengthText every;
    // Copies are spaced by `every`, else by the pattern's given length, else by its length from
    // its events at this bar length.
    if (line.every) {
        every = *line.every;
    } else if (pattern.length) {
        every = *pattern.length;
    } else {
        every.beats = patternBeats(pattern, perBar);
    }
    // Errors from measuring copy distances are placed at the pattern's name in the play line.
    every.word = line.patternWord;
    playing.push_back(&pattern);
    for (std::int64_t k = 0; k < line.copies; ++k) {
        LengthText offset = every;
        // Copy k starts k distances after the first: with `every 2 bars`, the third copy (k = 2)
        // starts 4 bars later.
        if (offset.bars) offset.bars = *offset.bars * k;
        if (offset.beats) offset.beats = makeBeats(offset.beats->numerator * k, offset.beats->denominator);
        offset.frames *= k;
        const std::optional<Position> copyStart = advance(start, offset, perBar, line.patternWord);
        if (!copyStart) {
            fail(line.patternWord, "copy " + std::to_string(k + 1) + " of " + quoteWord(pattern.name) +
                                       " starts past the last frame a song can hold (" + kLastFrameText + ")");
        }
        Anchor inner;
        inner.top = false;
        inner.start = *copyStart;
        // Each copy takes the bar length where it starts, so a copy after a bar-length change uses
        // the new length.
        inner.barBeats = copyStart->beats ? timeMap(line.at.word).barBeatsAt(*copyStart->beats) : perBar;
        inner.transpose = anchor.transpose + line.transpose;
        inner.play = anchor.play ? anchor.play : &line.keyword;
        for (const EventLine& patternLine : pattern.lines) {
            try {
                emit(patternLine, inner, playing);
            } catch (PlacedError& e) {
                // Errors from lines inside the pattern get the pattern's name and the play line
                // added; an error placed on this very play line is left as it is. Nested plays add
                // one such note per level.
                if (e.at.order != keyword.order) {
                    e.cause += " (in pattern " + quoteWord(pattern.name) + ", played on line " +
                               std::to_string(keyword.line) + ")";
                }
                throw;
            }
        }
    }
    playing.pop_back();
}

void Compiler::addEvent(const Word& keyword, std::int32_t frame, int kind, int note, int velocity) {
    // Events go to the current channel; callers stand inside one, as events() checks first.
    ChannelText& c = inChannel(keyword);
    if (!c.firstEvent) c.firstEvent = placeOf(keyword);
    // The count is raised before the check, so the event that would pass the cap is refused.
    if (++eventCount > kMaxEvents) {
        fail(keyword, "the song would hold more than " + std::to_string(kMaxEvents) + " note events");
    }
    c.data.events.push_back(NoteEvent{frame, kind, note, velocity});
}

// ---------------------------------------------------------------- automation

void Compiler::automate(Statement& s) {
    ChannelText& c = inChannel(s.keyword());
    const Word& deviceWord = s.take("device label or index");
    std::int64_t index = 0;
    // An unquoted word that looks like a number is an index, counted from 0 among the devices so
    // far, so a lane can only name a device written above it.
    if (!deviceWord.quoted && startsLikeNumber(deviceWord.text)) {
        index = integer(deviceWord, 0, kInt32Max, "device index");
        if (index >= static_cast<std::int64_t>(c.devices.size())) {
            fail(deviceWord, "device " + deviceWord.text + " is not in this channel, which has " +
                                 std::to_string(c.devices.size()) + " device(s) so far, numbered from 0");
        }
    } else {
        const auto labelled = std::find_if(c.devices.begin(), c.devices.end(),
                                           [&](const DeviceText& d) { return d.label == deviceWord.text; });
        // Labels come only from `as`, so an empty word never matches an unlabelled device.
        if (labelled == c.devices.end() || deviceWord.text.empty()) {
            std::vector<std::string_view> labels;
            for (const DeviceText& d : c.devices) {
                if (!d.label.empty()) labels.push_back(d.label);
            }
            fail(deviceWord, "no device of this channel is labelled " + quoteWord(deviceWord.text) +
                                 didYouMean(nearestName(deviceWord.text, labels)) +
                                 " (label one with `device TYPE as LABEL` above)");
        }
        index = labelled - c.devices.begin();
    }
    const DeviceType type = c.devices[static_cast<std::size_t>(index)].type;
    // Automation may name negative parameter indices, which set lines may not.
    const std::int32_t param = parameter(type, s.take("parameter"), true);
    s.end();
    // The lane goes into the song data and its text record at once, so the two lists stay parallel
    // and point() adds to the last of each.
    c.data.lanes.push_back(LaneData{static_cast<std::int32_t>(index), param, {}});
    c.lanes.push_back(LaneText{type, param, {}});
}

void Compiler::point(Statement& s) {
    ChannelText& c = inChannel(s.keyword());
    if (c.data.lanes.empty()) fail(s.keyword(), "point belongs to a lane: write `automate DEVICE PARAMETER` first");
    const Word& atWord = s.take("position");
    // Points are placed absolutely, like top-level events.
    const Position at = position(positionText(atWord), Anchor{});
    LaneText& lane = c.lanes.back();
    const float value = parameterValue(lane.type, lane.parameter, s.take("value"), ParamSource::Automation);
    s.end();
    // An earlier point warns but is kept; its frame then becomes the latest, so the next point is
    // compared against it.
    if (lane.lastFrame && at.frame < *lane.lastFrame) {
        warn(placeOf(atWord), "point " + atWord.text + " lies before the lane's previous point");
    }
    lane.lastFrame = at.frame;
    c.data.lanes.back().points.push_back(AutomationPoint{at.frame, value});
}

// ---------------------------------------------------------------- values

std::int64_t Compiler::integer(const Word& word, std::string_view text, std::int64_t low, std::int64_t high,
                               const std::string& what) const {
    // Quoting is checked together with parsing, so a quoted number is refused as not a number.
    const std::optional<std::int64_t> value = parseInteger(text);
    if (!value || word.quoted) fail(word, "bad number " + quoteWord(word.text) + ": the " + what + " is a whole number");
    if (*value < low || *value > high) {
        // The message shows the parsed text, which may be only part of the word, as with the frame
        // after '@'.
        fail(word, what + " " + std::string(text) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    }
    return *value;
}

float Compiler::number(const Word& word) const {
    const std::optional<float> value = parseFloat(word.text);
    if (!value || word.quoted) {
        fail(word, "bad number " + quoteWord(word.text) + ": write a decimal within the float range or 0x and eight hex digits");
    }
    return *value;
}

float Compiler::parameterValue(DeviceType type, std::int32_t index, const Word& word, ParamSource source) {
    const ParamRow* row = parameterRow(type, index);
    // A bare number is taken as already normalised and stored as written; outside the parameter's
    // meaningful range it only warns, with a hint that a unit may have been meant.
    if (const std::optional<float> bare = parseFloat(word.text); bare && !word.quoted) {
        if (row && (*bare < row->low || *bare > row->high)) {
            const std::string hint =
                row->unit == ParamUnit::None
                    ? std::string()
                    : "; did you mean " + word.text + std::string(unitSuffix(row->unit)) + "? (a bare number is normalised)";
            warn(placeOf(word), std::string(row->name) + " " + word.text + " lies outside its meaningful range " +
                                    formatFloat(row->low) + ".." + formatFloat(row->high) +
                                    rangeText(*row, source) + hint);
        }
        return *bare;
    }
    const std::optional<UnitText> unit = word.quoted ? std::nullopt : parseUnitText(word.text);
    if (!unit) {
        fail(word, "bad value " + quoteWord(word.text) +
                       ": write a normalised decimal, 0x and eight hex digits, or a value with its unit");
    }
    // Values with units or names need the parameter's table row; a bare index without one takes
    // only numbers.
    if (!row) fail(word, "parameter p" + std::to_string(index) + " has no unit or names: give a normalised number");
    double target = unit->value;
    if (!unit->name.empty()) {
        // A word naming one of the parameter's values is looked up in its row.
        const std::optional<double> named = namedValue(*row, unit->name);
        if (!named) {
            std::string names;
            std::vector<std::string_view> known;
            for (const ParamName& n : row->names) {
                names += (names.empty() ? "" : ", ") + std::string(n.name);
                known.push_back(n.name);
            }
            fail(word, std::string(row->name) + " has no value named " + quoteWord(word.text)  +
                           didYouMean(nearestName(word.text, known)) +
                           (names.empty() ? std::string(" (it takes numbers)") : " (" + names + ")"));
        }
        target = *named;
    } else {
        // A note length in beats is a time at the song's tempo.
        if (unit->beats && *songTempo <= 0) fail(word, "beat lengths need a positive tempo");
        const std::optional<double> converted = valueInUnit(*unit, row->unit, 60000.0 / *songTempo);
        if (!converted) {
            fail(word, std::string(row->name) + " is not measured in " + std::string(unit->suffix) +
                           (row->unit == ParamUnit::None ? std::string(": give a normalised number")
                                                          : ": write it in " + std::string(unitSuffix(row->unit))));
        }
        target = *converted;
    }
    // The value in the parameter's unit is normalised for its source; a value beyond the range is
    // clamped, and the warning says what it became.
    const Normalised n = normalisedFor(*row, target, source);
    if (n.clamped) {
        warn(placeOf(word), std::string(row->name) + " " + word.text + " lies beyond its range" +
                                rangeText(*row, source) + "; set to " + valueText(*row, n.x, source));
    }
    return n.x;
}

int Compiler::noteNumber(const Word& word) const {
    // A digit first means a note number 0..255; anything else is read as a name such as C4.
    if (!word.text.empty() && std::isdigit(static_cast<unsigned char>(word.text.front()))) {
        return static_cast<int>(integer(word, 0, 255, "note"));
    }
    const std::optional<int> note = parseNoteName(word.text);
    if (note && !word.quoted) return *note;
    if (!word.quoted) {
        // A name that reads as a note but falls outside 0..255 has its number shown in the
        // message.
        if (const std::optional<std::int64_t> number = noteNameNumber(word.text)) {
            fail(word, "note " + quoteWord(word.text) + " is " + std::to_string(*number) + ", outside 0..255");
        }
        // A near-miss name gets a suggestion.
        if (const std::optional<std::string> meant = likelyNoteName(word.text)) {
            fail(word, "bad note " + quoteWord(word.text) + didYouMean(meant));
        }
    }
    fail(word, "bad note " + quoteWord(word.text) + ": write 0..255 or a name such as C4, F#3 or Bb2");
}


std::int64_t Compiler::wordPart(const Word& word, std::string_view part, const std::string& what) const {
    const std::optional<std::int64_t> value = parseInteger(part);
    if (!value || word.quoted) fail(word, "bad " + what + " " + quoteWord(part) + " in " + quoteWord(word.text));
    // The range is symmetric, ±2147483647, so -2147483648 is refused here though a frame position
    // accepts it.
    if (*value < -kInt32Max || *value > kInt32Max) {
        fail(word, what + " " + std::string(part) + " in " + quoteWord(word.text) + " is too large");
    }
    return *value;
}

Beats Compiler::fraction(const Word& word, std::string_view text) const {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        fail(word, "bad fraction " + quoteWord(text) + " in " + quoteWord(word.text) + ": write N/D");
    }
    const std::int64_t numerator = wordPart(word, text.substr(0, slash), "numerator");
    const std::int64_t denominator = wordPart(word, text.substr(slash + 1), "denominator");
    // N may be 0; D must be at least 1.
    if (numerator < 0 || denominator <= 0) {
        fail(word, "the fraction " + std::string(text) + " in " + quoteWord(word.text) + " needs N >= 0 and D >= 1");
    }
    return makeBeats(numerator, denominator);
}

std::int32_t Compiler::parameter(DeviceType type, const Word& word, bool negativeAllowed) const {
    // Names are tried first; then an unquoted integer is taken as an index.
    if (const std::optional<std::int32_t> index = parameterIndex(type, word.text); index && !word.quoted) return *index;
    const std::optional<std::int64_t> number = parseInteger(word.text);
    if (number && !word.quoted && *number >= (negativeAllowed ? kInt32Min : 0) && *number <= kInt32Max) {
        return static_cast<std::int32_t>(*number);
    }
    std::vector<std::string_view> names;
    for (const ParamRow& row : parameterTable(type)) names.push_back(row.name);
    const std::optional<std::string> near = nearestName(word.text, names);
    std::string known;
    // When no name is close, the message lists every parameter instead of a suggestion.
    if (!near) {
        for (const std::string_view name : names) known += (known.empty() ? "" : ", ") + std::string(name);
    }
    fail(word, std::string(deviceTypeName(type)) + " has no parameter " + quoteWord(word.text) + didYouMean(near) +
                   (near ? std::string()
                         : " (" + (names.empty() ? std::string("it has none") : "its parameters: " + known) +
                               "; pN names index N)"));
}

// ---------------------------------------------------------------- building

const std::vector<float>& Compiler::defaults(DeviceType type) {
    // Built once per type from the defaults in its parameter table and kept for the whole compile.
    std::optional<std::vector<float>>& values = deviceDefaults[static_cast<std::size_t>(type)];
    if (!values) {
        values.emplace();
        for (const ParamRow& row : parameterTable(type)) values->push_back(row.defaultValue());
    }
    return *values;
}

std::vector<std::uint8_t> Compiler::block(DeviceText& device) {
    if (device.whole != DeviceText::Whole::None) {
        // A sampler block given by hex or sample is read back to check it is one; an empty block
        // is not checked.
        if (device.type == DeviceType::Sampler && !device.wholeBlock.empty()) {
            try {
                readSamplerBlock(device.wholeBlock);
            } catch (const ParamBlockError& e) {
                fail(device.wholeAt,
                     std::string("not a sampler block: ") + e.what() + " (byte " + std::to_string(e.offset) + ")");
            }
        }
        // The whole block is moved out; block() runs once per device, when its channel closes.
        return std::move(device.wholeBlock);
    }
    const std::vector<float>& fresh = defaults(device.type);
    // Without block-bytes, four bytes per default parameter; with it, `count` floats fit and any
    // bytes past a multiple of four stay zero, so block-bytes 10 holds 2 values and 2 zero bytes.
    const std::int64_t bytes = device.blockBytes.value_or(static_cast<std::int64_t>(fresh.size()) * 4);
    const std::int64_t count = bytes / 4;
    // Preset and own sets are checked against the block's length before anything is written.
    for (const auto* sets : {&device.presetSets, &device.sets}) {
        for (const auto& [index, line] : *sets) {
            if (index >= count) {
                fail(line.at, "parameter p" + std::to_string(index) + " is past the end of this device's block of " +
                                  std::to_string(count) + " values (block-bytes makes it longer)");
            }
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes), 0);
    for (std::int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::int32_t>(i);
        // Past the default parameters, a block-bytes extension starts at 0.0; then the preset
        // value and the device's own set override, in that order.
        float value = i < static_cast<std::int64_t>(fresh.size()) ? fresh[static_cast<std::size_t>(i)] : 0.0f;
        if (const auto preset = device.presetSets.find(index); preset != device.presetSets.end()) {
            value = preset->second.value;
        }
        if (const auto set = device.sets.find(index); set != device.sets.end()) value = set->second.value;
        // Each float is copied as its four bytes in the machine's byte order.
        std::memcpy(out.data() + 4 * i, &value, 4);
    }
    return out;
}

void Compiler::closeChannel() {
    if (!current) return;
    ChannelText& c = *current;
    // The name as messages show it: a runaway name is cut as quoted words are.
    const std::string quoted = quoteWord(c.name);
    // Strips the quotes quoteWord adds.
    const std::string shown = quoted.substr(1, quoted.size() - 2);
    // Any instrument counts, wherever it stands in the chain.
    const bool playsNotes =
        std::any_of(c.devices.begin(), c.devices.end(), [](const DeviceText& d) { return isInstrument(d.type); });
    if (c.firstEvent && !playsNotes) {
        warn(*c.firstEvent, "channel " + shown +
                                " has note events but no instrument to play them (FmSynth, AnalogSynth "
                                "or Sampler)");
    }
    // Each instrument clears the main pair before its voices add to it, so
    // only the last one in the chain (and the effects after it) is heard.
    const DeviceText* instrument = nullptr;
    // Each later instrument warns, naming the one before it.
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
        const DeviceText& d = c.devices[i];
        if (!isInstrument(d.type)) continue;
        if (instrument) {
            warn(d.at, std::string("only the later instrument of a chain is heard: this ") + deviceTypeName(d.type) +
                           " (device " + std::to_string(i) + ") replaces what the " + deviceTypeName(instrument->type) +
                           " (device " + std::to_string(instrument - c.devices.data()) +
                           ") played; give each instrument its own channel");
        }
        instrument = &d;
    }
    // A route into buffer 2 warns only when no device of the channel reads the side pair.
    if (c.sideRoute &&
        std::none_of(c.devices.begin(), c.devices.end(), [](const DeviceText& d) { return readsSideBuffers(d); })) {
        warn(*c.sideRoute, "buffers 2 and 3 of channel " + shown +
                               " are never read by its devices, so this route is not heard (a route into buffer 0 is)");
    }
    // The velocity note is said once per song, on the first channel where some note-on's velocity
    // differs from the first note-on's.
    if (!velocityNoted) {
        const auto firstOn = std::find_if(c.data.events.begin(), c.data.events.end(),
                                          [](const NoteEvent& e) { return e.kind == NoteEvent::NoteOn; });
        const bool varies =
            firstOn != c.data.events.end() &&
            std::any_of(firstOn, c.data.events.end(), [&](const NoteEvent& e) {
                return e.kind == NoteEvent::NoteOn && e.velocity != firstOn->velocity;
            });
        if (varies) {
            warn(*c.firstEvent, "channel " + shown +
                                    " gives its notes different velocities; velocity is stored but does not change "
                                    "the sound (every note plays at the same level)",
                 true);
            velocityNoted = true;
        }
    }
    channelPlaces.push_back(ChannelPlace{c.at, shown, playsNotes});
    std::vector<std::string> labels;
    for (DeviceText& device : c.devices) {
        labels.push_back(device.label);
        // Blocks are built here, so an error in one throws out of closeChannel.
        c.data.devices.push_back(DeviceEntry{device.type, block(device), 0});
    }
    if (!c.keepOrder) {
        // A stable sort keeps events at one frame in the order they were made, so an off written
        // before an on at the same frame stays first.
        std::stable_sort(c.data.events.begin(), c.data.events.end(),
                         [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
    }
    // An unnamed channel stores an empty name; finish drops the list when every entry is empty.
    song.names.channels.push_back(c.named ? c.name : std::string());
    song.names.deviceLabels.push_back(std::move(labels));
    song.channels.push_back(std::move(c.data));
    current.reset();
}

std::vector<std::uint8_t> Compiler::finish() {
    // Errors about the song as a whole are placed at the start of the last song line, or at the
    // song's first line when it has no lines.
    const int lastLine = mainLines.empty() ? 1 : mainLines.back().number;
    const Place end{mainLines.empty() ? 0 : mainLines.back().words.front().source, lastLine, 1,
                    mainLines.empty() ? 0 : mainLines.back().words.front().order};
    // No further channel line closes the last channel, so it is built here.
    closeChannel();
    if (!songTempo) fail(end, "tempo missing: the song header needs `tempo BPM`");
    if (!songRate) fail(end, "rate missing: the song header needs `rate FRAMES_PER_SECOND`");
    if (song.channels.empty()) fail(end, "the song has no channel: write `channel NAME`");
    freezeTimeMap();
    song.tempo = *songTempo;
    song.sampleRate = *songRate;
    // Only the last channel is heard; every other reaches it through routes.
    std::vector<bool> routed(song.channels.size(), false);
    // Marks each channel that some later channel routes in; routes only name earlier channels, so
    // every source index is in range.
    for (const ChannelData& c : song.channels) {
        for (const ChannelRoute& r : c.routes) routed[static_cast<std::size_t>(r.source)] = true;
    }
    // Every channel but the last must be routed somewhere, or it warns.
    for (std::size_t c = 0; c + 1 < song.channels.size(); ++c) {
        if (!routed[c]) {
            warn(channelPlaces[c].at, "the output of channel " + channelPlaces[c].name +
                                          " reaches nothing: no later channel routes it, and only the last "
                                          "channel is heard");
        }
    }
    const ChannelPlace& master = channelPlaces.back();
    // A last channel with no route and no instrument can make no sound.
    if (song.channels.back().routes.empty() && !master.playsNotes) {
        warn(master.at, "nothing feeds the master channel " + master.name +
                            ": it has no route and no instrument, so the song is silent");
    }
    // Names go into the song only where the text gives them.
    SongNames& names = song.names;
    names.title = title;
    const auto blank = [](const std::string& name) { return name.empty(); };
    // A name list is dropped whole when every entry is empty, so a song without names carries
    // none.
    if (std::all_of(names.channels.begin(), names.channels.end(), blank)) names.channels.clear();
    if (std::all_of(names.deviceLabels.begin(), names.deviceLabels.end(),
                    [&](const std::vector<std::string>& labels) { return std::all_of(labels.begin(), labels.end(), blank); })) {
        names.deviceLabels.clear();
    }
    // With names turned off, the song carries no title, channel names or labels.
    if (!options.writeNames) names = SongNames{};
    std::vector<std::uint8_t> bytes = encodeSongData(song);
    try {
        // The bytes are parsed back, so a song this compiler writes but cannot read is an error
        // here rather than later.
        parseSongData(bytes);
    } catch (const SongFormatError& e) {
        fail(end, std::string("the compiled song does not load: ") + e.what());
    }
    return bytes;
}

}  // namespace

CompileResult compileSong(std::string_view text, const std::filesystem::path& fileName, const CompileOptions& options) {
    // The song text's own encoding is checked first; its TextError goes straight to the caller,
    // uncollected.
    checkTextEncoding(text, fileName.string());
    Compiler compiler(fileName, options);
    compiler.load(text);
    // A statement in error is skipped and compiling goes on at the next line,
    // so that one run reports several errors.
    for (const Line& line : compiler.lines()) {
        // Stops once more than kMaxReportedErrors are collected, since no more would be shown.
        if (compiler.errors.size() > kMaxReportedErrors) break;
        compiler.attempt([&] { compiler.statement(line); });
    }
    CompileResult result;
    // finish runs only when every line compiled, so the whole-song checks and the encoding never
    // see a broken song.
    if (compiler.errors.empty()) compiler.attempt([&] { result.bytes = compiler.finish(); });
    result.title = compiler.songTitle();
    result.sampleFiles = compiler.samplesRead();
    result.includedFiles = compiler.includesRead();
    // Orders by line order across all texts, then by column.
    const auto byPlace = [](const Place& a, const Place& b) {
        return a.order != b.order ? a.order < b.order : a.column < b.column;
    };
    const auto located = [&](const Place& at) {
        return compiler.source(at.source).name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ";
    };
    std::vector<Compiler::Note> warnings = compiler.warnings;
    std::stable_sort(warnings.begin(), warnings.end(),
                     [&](const Compiler::Note& a, const Compiler::Note& b) { return byPlace(a.at, b.at); });
    std::vector<PlacedError> errors = compiler.errors;
    for (const Compiler::Note& w : warnings) {
        const std::string where = compiler.source(w.at.source).includedFrom;
        // With strict on, warnings become errors but advice notes stay notes.
        if (options.strict && !w.advice) {
            errors.push_back(PlacedError{w.at, w.cause + " (an error with --strict)"});
        } else {
            // Each warning carries its file's include chain after the cause.
            result.warnings.push_back(located(w.at) + (w.advice ? "note: " : "warning: ") + w.cause + where);
        }
    }
    if (!errors.empty()) {
        std::stable_sort(errors.begin(), errors.end(),
                         [&](const PlacedError& a, const PlacedError& b) { return byPlace(a.at, b.at); });
        // The first error is the exception's place; the others follow on their own lines.
        const PlacedError& first = errors.front();
        // The first error's place goes into the TextError itself, so its text here is only the
        // cause; the rest carry their own places.
        std::string cause = first.cause + compiler.source(first.at.source).includedFrom;
        const std::size_t shown = std::min(errors.size(), kMaxReportedErrors);
        for (std::size_t i = 1; i < shown; ++i) {
            cause += "\n" + located(errors[i].at) + errors[i].cause + compiler.source(errors[i].at.source).includedFrom;
        }
        // When more errors were collected than shown, a closing line says so.
        if (errors.size() > kMaxReportedErrors) cause += "\n(more errors follow; fix these first)";
        TextError error(compiler.source(first.at.source).name, first.at.line, first.at.column, cause);
        // The error lists the files read, includes first and then samples, as the result would
        // have.
        error.filesRead = result.includedFiles;
        error.filesRead.insert(error.filesRead.end(), result.sampleFiles.begin(), result.sampleFiles.end());
        throw error;
    }
    return result;
}

std::vector<std::uint8_t> compileSongText(std::string_view text, const std::filesystem::path& fileName) {
    // Only the bytes are returned, with the options compileSong takes by default; errors still
    // arrive as the TextError compileSong throws.
    return compileSong(text, fileName).bytes;
}

}  // namespace synthplay::songtext
