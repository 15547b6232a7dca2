// The song summary printed by the info command.
#include "app/info_command.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "songtext/parameter_names.h"

namespace synthplay {

namespace {

// The shortest text that reads back as the same float.
std::string shortest(float value) {
    // std::to_chars with no format writes the shortest text that reads back exactly: 0.1f gives
    // "0.1". Thirty-two characters hold any float.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A route in its shortest form: the source alone when it adds into the main
// pair at unit gain, as every route of a plain mix does.
std::string describeRoute(int source, int buffer, float gain) {
    // For example, source 3 into buffer 2 at gain 0.5 gives "3>2*0.5", and source 3 into buffer 0
    // at gain 1 gives "3".
    std::string text = std::to_string(source);
    if (buffer != 0) text += ">" + std::to_string(buffer);
    if (gain != 1.0f) text += "*" + shortest(gain);
    return text;
}

// Characters of UTF-8 text, for lining up columns.
std::size_t columnsOf(const std::string& text) {
    // Only UTF-8 continuation bytes (10xxxxxx) are left uncounted, so "é" is two bytes but one
    // column.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

}  // namespace

void printSongInfo(std::ostream& out, const LibrarySong& loaded, const std::string& name) {
    sp_song* const song = loaded.get();
    const std::int64_t last = loaded.check(sp_song_length(song), "sp_song_length");
    const std::int64_t rate = loaded.check(sp_song_rate(song), "sp_song_rate");
    const std::string title = loaded.check(sp_song_title(song), "sp_song_title");
    const int channels = static_cast<int>(loaded.check(sp_song_channel_count(song), "sp_song_channel_count"));
    char seconds[32];
    // The length is frames divided by rate: 96000 frames at 48000 Hz prints "2.000".
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(last) / static_cast<double>(rate));
    out << name << "\n";
    if (!title.empty()) out << "  title        " << title << "\n";
    out << "  tempo        " << loaded.check(sp_song_tempo(song), "sp_song_tempo") << " bpm\n"
        << "  sample rate  " << rate << " Hz\n"
        << "  length       " << last << " frames to the last event (" << seconds << " s)\n"
        << "  channels     " << channels << " (the last is the master)\n\n";

    // Routes are written "source", "source>buffer" and "source*gain"; the
    // name column appears when a channel has a name.
    std::vector<std::string> names;
    for (int c = 0; c < channels; ++c)
        names.push_back(loaded.check(sp_song_channel_name(song, c), "sp_song_channel_name"));
    // The name column appears only when at least one channel has a name; channels without one show
    // "-".
    const bool named = std::any_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty(); });
    using Row = std::vector<std::string>;
    std::vector<Row> rows{{"channel", "gain", "events", "lanes", "routes", "devices"}};
    // rightAligned runs parallel to the header. The name goes in at position 1 in both, so each
    // flag stays with its column.
    std::vector<bool> rightAligned{true, false, true, true, false, false};
    if (named) {
        rows[0].insert(rows[0].begin() + 1, "name");
        rightAligned.insert(rightAligned.begin() + 1, false);
    }
    for (int c = 0; c < channels; ++c) {
        std::string devices;
        const int deviceCount = static_cast<int>(loaded.check(sp_song_device_count(song, c), "sp_song_device_count"));
        for (int d = 0; d < deviceCount; ++d) {
            const std::string type = loaded.check(sp_song_device_type(song, c, d), "sp_song_device_type");
            const std::string label = loaded.check(sp_song_device_label(song, c, d), "sp_song_device_label");
            // Devices are joined by ", ", and a labelled one is written "type as label": "osc as
            // lead, delay".
            devices += (d == 0 ? "" : ", ") + (label.empty() ? type : type + " as " + label);
        }
        float gain = 0.0f;
        loaded.check(sp_song_channel_gain(song, c, &gain), "sp_song_channel_gain");
        std::string routes;
        const int routeCount = static_cast<int>(loaded.check(sp_song_route_count(song, c), "sp_song_route_count"));
        for (int r = 0; r < routeCount; ++r) {
            int source = 0;
            int buffer = 0;
            float routeGain = 0.0f;
            loaded.check(sp_song_route(song, c, r, &source, &buffer, &routeGain), "sp_song_route");
            routes += (r == 0 ? "" : " ") + describeRoute(source, buffer, routeGain);
        }
        // The cells follow the header's order; the name cell is inserted at position 1 afterwards,
        // as in the header.
        Row row{std::to_string(c),
                shortest(gain),
                std::to_string(loaded.check(sp_song_event_count(song, c), "sp_song_event_count")),
                std::to_string(loaded.check(sp_song_lane_count(song, c), "sp_song_lane_count")),
                routes.empty() ? "-" : routes,
                devices.empty() ? "-" : devices};
        if (named)
            row.insert(row.begin() + 1,
                       names[static_cast<std::size_t>(c)].empty() ? "-" : names[static_cast<std::size_t>(c)]);
        rows.push_back(std::move(row));
    }
    const std::size_t columns = rows[0].size();
    std::vector<std::size_t> width(columns);
    // Each column's width is the widest cell in it, header included, counted in characters and not
    // bytes.
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < columns; ++i) width[i] = std::max(width[i], columnsOf(row[i]));
    }
    // Numbers right-aligned, text left-aligned; the last column is not padded.
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < columns; ++i) {
            // Every cell is at most its column's width, so the pad length cannot go below zero.
            const std::string pad(width[i] - columnsOf(row[i]), ' ');
            const bool last = i + 1 == columns;
            // Each cell is preceded by two spaces. In a column 7 wide, "12" right-aligned becomes
            // two spaces, five pad spaces, then "12".
            line += "  " + (rightAligned[i] ? pad + row[i] : row[i] + (last ? "" : pad));
        }
        out << line << "\n";
    }
}

void printParameterReference(std::ostream& out) {
    out << "Parameters as the song text writes them: a normalised number, or a value in the unit or a name.\n\n"
        << songtext::parameterReference();
}

void infoCommand(const SongSource& source, std::ostream& out) {
    // Loading builds every device: a parameter block only a device can judge
    // is refused before anything is printed.
    const LibrarySong song(source);
    // The summary is built in a string and written in one piece. If printSongInfo leaves by an
    // exception, nothing of it has reached `out`.
    std::ostringstream text;
    printSongInfo(text, song, source.name());
    out << text.str();
}

}  // namespace synthplay
