// The song summary printed by the info command.
#include "app/info_command.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <sstream>
#include <vector>

#include "engine/device_registry.h"
#include "engine/song.h"
#include "songtext/parameter_names.h"

namespace synthplay {

namespace {

// The shortest text that reads back as the same float.
std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A route in its shortest form: the source alone when it adds into the main
// pair at unit gain, as every route of a plain mix does.
std::string describeRoute(const ChannelRoute& route) {
    std::string text = std::to_string(route.source);
    if (route.target != 0) text += ">" + std::to_string(route.target);
    if (route.gain != 1.0f) text += "*" + shortest(route.gain);
    return text;
}

template <typename Item, typename Describe>
std::string joined(const std::vector<Item>& items, const char* separator, Describe describe) {
    if (items.empty()) return "-";
    std::string text;
    for (const Item& item : items) text += (text.empty() ? "" : separator) + describe(item);
    return text;
}

// "AnalogSynth", or "AnalogSynth as lead" for a labelled device.
std::string describeDevice(const DeviceEntry& device, const std::string& label) {
    const std::string type(deviceTypeName(device.type));
    return label.empty() ? type : type + " as " + label;
}

std::string nameOrDash(const std::vector<std::string>& names, std::size_t index) {
    return index < names.size() && !names[index].empty() ? names[index] : "-";
}

// Characters of UTF-8 text, for lining up columns.
std::size_t columnsOf(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

}  // namespace

void printSongInfo(std::ostream& out, const SongData& song, const std::string& name) {
    const std::int64_t last = lastEventFrame(song);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(last) / song.sampleRate);
    out << name << "\n";
    if (!song.names.title.empty()) out << "  title        " << song.names.title << "\n";
    out << "  tempo        " << song.tempo << " bpm\n"
        << "  sample rate  " << song.sampleRate << " Hz\n"
        << "  length       " << last << " frames to the last event (" << seconds << " s)\n"
        << "  channels     " << song.channels.size() << " (the last is the master)\n\n";

    // Routes are written "source", "source>buffer" and "source*gain"; the
    // name column appears when a channel has a name.
    const SongNames& names = song.names;
    const bool named = std::any_of(names.channels.begin(), names.channels.end(),
                                   [](const std::string& n) { return !n.empty(); });
    using Row = std::vector<std::string>;
    std::vector<Row> rows{{"channel", "gain", "events", "lanes", "routes", "devices"}};
    std::vector<bool> rightAligned{true, false, true, true, false, false};
    if (named) {
        rows[0].insert(rows[0].begin() + 1, "name");
        rightAligned.insert(rightAligned.begin() + 1, false);
    }
    for (std::size_t c = 0; c < song.channels.size(); ++c) {
        const ChannelData& channel = song.channels[c];
        std::string devices;
        for (std::size_t d = 0; d < channel.devices.size(); ++d) {
            const std::string label = c < names.deviceLabels.size() && d < names.deviceLabels[c].size()
                                          ? names.deviceLabels[c][d]
                                          : std::string();
            devices += (d == 0 ? "" : ", ") + describeDevice(channel.devices[d], label);
        }
        Row row{std::to_string(c), shortest(channel.gain), std::to_string(channel.events.size()),
                std::to_string(channel.lanes.size()), joined(channel.routes, " ", describeRoute),
                devices.empty() ? "-" : devices};
        if (named) row.insert(row.begin() + 1, nameOrDash(names.channels, c));
        rows.push_back(std::move(row));
    }
    const std::size_t columns = rows[0].size();
    std::vector<std::size_t> width(columns);
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < columns; ++i) width[i] = std::max(width[i], columnsOf(row[i]));
    }
    // Numbers right-aligned, text left-aligned; the last column is not padded.
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < columns; ++i) {
            const std::string pad(width[i] - columnsOf(row[i]), ' ');
            const bool last = i + 1 == columns;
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
    SongData song = parseSong(source);
    std::ostringstream text;
    printSongInfo(text, song, source.name());
    // A parameter block only a device can judge; the data is handed over, not
    // copied, so the song is held once.
    buildSong(source, std::move(song));
    out << text.str();
}

}  // namespace synthplay
