// Command line parsing and dispatch.
#include "app/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>

#include "app/audio_device.h"
#include "app/audio_file.h"
#include "app/command_error.h"
#include "app/console.h"
#include "app/info_command.h"
#include "app/library_folders.h"
#include "app/message_text.h"
#include "app/output_file.h"
#include "app/output_target.h"
#include "app/player.h"
#include "app/process.h"
#include "app/render_command.h"
#include "app/signals.h"
#include "app/song_file.h"
#include "engine/device_registry.h"
#include "lib/text_files.h"
#include "songtext/preset_library.h"
#include "songtext/song_text.h"

namespace synthplay {

namespace {

constexpr const char* kVersion = "synthplay 1.0.0";

// What the parsed command line asks for.
struct Request {
    std::optional<std::string> song;
    RenderOptions render;
    PlayerOptions player;
    bool listDevices = false;
    std::int64_t frames = 0;
    double seconds = 0.0;
    std::string start;
    std::string playStart;
    std::string loopRegion;
    std::string channel;
    std::optional<double> normalizeDb;  // --normalize's value, when one is given
    std::string text;
    std::string compiledOutput;
    std::vector<std::string> sampleDirs;
    bool strict = false;
    bool noMetadata = false;
    bool parameterReference = false;
    bool playStats = false;
    bool watch = false;
    std::string logFile;     // `play --log`
    std::string presetType;  // `presets TYPE`
    LibraryFolders library;  // the shipped presets and samples
};

// A number above zero. The library's own check would name its bounds as
// 300-digit decimals in the message.
const CLI::Validator kPositiveNumber(
    [](std::string& text) -> std::string {
        // lexical_cast fails on text that is not a number. "abc" and "0" both fail, and so does
        // NaN, because the comparison with 0.0 is false.
        double value = 0.0;
        // An empty string tells CLI11 that the value passed.
        if (CLI::detail::lexical_cast(text, value) && value > 0.0) return {};
        return text + " is not a positive number";
    },
    "POSITIVE");

// A time or a bar position (app/song_position.h).
const CLI::Validator kPositionCheck(
    [](std::string& text) -> std::string {
        return parseSongPosition(text) ? "" : text + " is not a position (S, M:SS, H:MM:SS or barBAR:BEAT)";
    },
    "");

// "Run 'synthplay render --help' for more information.": the help of the
// command a wrong command line is about.
std::string helpHint(CLI::App& app) {
    // CLI11 lists only the parsed subcommands here, and require_subcommand(0, 1) allows at most
    // one. `synthplay render --frames x` gives "synthplay render --help"; with no command the
    // default stays.
    std::string help = "synthplay --help";
    for (const CLI::App* command : app.get_subcommands()) help = "synthplay " + command->get_name() + " --help";
    return "Run '" + help + "' for more information.\n";
}

void addSongArgument(CLI::App& command, Request& request, const std::string& what) {
    command.add_option("SONG", request.song, what)->type_name("FILE");
}

// Where the samples of a song text are looked for after the text's own folder.
CLI::Option* addSampleDirs(CLI::App& command, Request& request) {
    // allow_extra_args(false) makes each -I take exactly one folder, so `-I dir song.txt` leaves
    // song.txt as the SONG positional instead of a second folder.
    return command
        .add_option("-I,--samples", request.sampleDirs,
                    "Folder searched for sample files after the text's own folder (repeatable)")
        ->allow_extra_args(false)
        ->type_name("DIR");
}

CLI::Option* addWatchFlag(CLI::App& command, Request& request) {
    return command.add_flag("--watch", request.watch,
                            "Reload the song whenever its file is saved and play on from the same position");
}

// The -I folders, then the shipped samples.
std::vector<std::filesystem::path> sampleDirsOf(const Request& request) {
    // The order is the search order: the user's -I folders in the order given, then the shipped
    // sample folders.
    std::vector<std::filesystem::path> dirs(request.sampleDirs.begin(), request.sampleDirs.end());
    for (const std::filesystem::path& dir : request.library.sampleDirs()) dirs.push_back(dir);
    return dirs;
}

// The song of a command; a text's compile warnings go to `err`.
SongSource openSong(const Request& request, std::ostream& err) {
    // Warnings go to err one per programMessage line, before the command does anything with the
    // song.
    SongSource source = SongSource::open(request.song, sampleDirsOf(request), request.library.presetDirs());
    for (const std::string& warning : source.warnings()) err << programMessage(warning);
    return source;
}

int play(Request& request, std::ostream& out, std::ostream& err) {
    // Handled before any song is opened, so `play --list-devices` works without a song file and
    // even with a broken one.
    if (request.listDevices) {
        // Standard output carries the names alone, one a line, for scripts
        // and the completion of --device. Having none is no failure of the
        // listing, and the player plays on without sound then.
        std::string whyNone;
        // whyNone may carry a reason for an empty list; it is shown only when it is not empty.
        const std::vector<std::string> names = listSdlAudioDevices(whyNone);
        for (const std::string& name : names) out << name << "\n";
        if (names.empty()) {
            err << programMessage("no audio output devices found" + (whyNone.empty() ? "" : " (" + whyNone + ")") +
                                  "; play would play without sound");
        }
        return kExitSuccess;
    }
    // Watching re-reads request.song, so the embedded song cannot be watched. This is a usage
    // error, answered with the help hint.
    if (request.watch && !request.song) throw CommandError(kExitUsage, "--watch needs a song file or song text");
    const SongSource source = openSong(request, err);
    // Parsing up front makes a malformed song throw here, with the file named by the outer
    // handlers, instead of after the device is opened; the result is used only for the title
    // below.
    const SongData parsed = parseSong(source);  // report a broken file before the audio starts
    // The song's title, else the file's name without its folders.
    if (request.player.displayName.empty()) {
        // First non-empty wins: the parsed title, then the source's title, then the file name. For
        // example, song "music/a.song" with no titles shows "a.song"; with no file at all, the
        // source's name is shown.
        request.player.displayName = !parsed.names.title.empty() ? parsed.names.title
                                     : !source.title().empty()   ? source.title()
                                     : request.song ? std::filesystem::path(*request.song).filename().string()
                                                    : source.name();
    }
    request.player.showPages = !request.song;
    if (request.watch) {
        // The watch records the song path, the same sample and preset folders used to open it, and
        // the source's input-file list, copied into its own container.
        request.player.watched = WatchedSong{*request.song, sampleDirsOf(request), request.library.presetDirs(),
                                             {source.inputFiles().begin(), source.inputFiles().end()}};
    }
    if (!request.logFile.empty()) {
        // Never one of the files the song is made from.
        OutputPlan plan;
        for (const std::string& input : source.inputFiles()) plan.addInput(input);
        request.player.logFile = plan.addOutput(request.logFile, "--log", false);
    }
    try {
        // The player's exit status becomes the command's. A SongFormatError escaping the player is
        // rethrown naming the source, like the other commands' song errors.
        return runPlayer(source.bytes(), request.player);
    } catch (const SongFormatError& e) {
        throw songError(source.name(), e);
    }
}

void compile(const Request& request, std::ostream& out, std::ostream& err) {
    // The output is judged before anything is read or compiled.
    checkOutput(request.compiledOutput);
    const std::vector<std::uint8_t> text = readInputFile(request.text);
    const std::vector<std::filesystem::path> dirs = sampleDirsOf(request);
    std::vector<std::uint8_t> song;
    songtext::CompileOptions options;
    options.strict = request.strict;
    options.writeNames = !request.noMetadata;
    // readingFiles builds on the options set above; its result replaces them whole.
    options = readingFiles(dirs, request.library.presetDirs(), std::move(options));
    OutputPlan plan;
    plan.addInput(request.text);
    try {
        songtext::CompileResult result = songtext::compileSong(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), request.text, options);
        for (const std::string& warning : result.warnings) err << programMessage(warning);
        for (const std::filesystem::path& included : result.includedFiles) plan.addInput(included.string());
        for (const std::filesystem::path& sample : result.sampleFiles) plan.addInput(sample.string());
        song = std::move(result.bytes);
    } catch (const SongFormatError& e) {
        throw songError(request.text, e);
    }
    // Registered after every input is known, so -o naming any file the song was compiled from is
    // refused before anything is written.
    const OutputTarget target = plan.addOutput(request.compiledOutput, "-o");
    // What is written always loads.
    checkLoadable(song, request.text);
    if (target.kind == OutputKind::StandardOutput) {
        // Standard output is put in binary mode before the raw song bytes go out; the explicit
        // flush and the stream check turn a failed write into an error instead of exit status 0.
        useBinaryStandardOutput();
        out.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
        out.flush();
        if (!out) throw standardOutputFailed();
        return;
    }
    // writeOutput supplies the descriptor; writeAll writes the whole byte vector and is given the
    // target's name.
    writeOutput(target, [&](int fd) { writeAll(fd, song.data(), song.size(), target.name); });
}

// A file that does not load is still printed, with a comment at each fault.
int decompile(const Request& request, std::ostream& out, std::ostream& err) {
    const SongSource source = SongSource::open(request.song);
    const songtext::DecompileResult result = songtext::decompileChecked(source.bytes());
    // The text is flushed before the faults are written to err, so a reader sees the full text
    // even when the file does not load.
    out << result.text << std::flush;
    if (result.faults.empty()) return kExitSuccess;
    for (const std::string& fault : result.faults) err << programMessage(source.name() + ": " + fault);
    err << programMessage(source.name() + " does not load; the text above marks each fault");
    // A non-zero status even though text was printed, so scripts can tell a marked-up dump from a
    // clean one.
    return kExitFailure;
}

// A device type's place in the song format's numbering, for listing in that order.
int deviceTypeOrder(const std::string& name) {
    // A linear scan of the type enum. A name matching no type gets kDeviceTypeCount, which sorts
    // it after every known type.
    for (int t = 0; t < kDeviceTypeCount; ++t)
        if (name == deviceTypeName(static_cast<DeviceType>(t))) return t;
    return kDeviceTypeCount;
}

// The shipped presets, of one device type or all, each with its description.
void listPresets(const Request& request, std::ostream& out) {
    const std::vector<songtext::LibraryPreset> presets = readPresetLibrary(request.library.presetDirs());
    // An empty list from the folders is taken to mean the library is missing. An unknown TYPE is
    // handled separately below.
    if (presets.empty()) throw CommandError(kExitFailure, "the preset library is not installed beside the program");
    std::vector<const songtext::LibraryPreset*> shown;
    std::size_t nameWidth = 0;
    for (const songtext::LibraryPreset& preset : presets) {
        // nameWidth is taken only over the presets shown, so the columns line up with the widest
        // name actually printed.
        if (!request.presetType.empty() && preset.deviceType != request.presetType) continue;
        shown.push_back(&preset);
        nameWidth = std::max(nameWidth, preset.name.size());
    }
    // presets is known to be non-empty here, so this happens only when the TYPE filter matched
    // nothing. The message lists the valid types, comma-separated in enum order.
    if (shown.empty()) {
        std::string types;
        for (int t = 0; t < kDeviceTypeCount; ++t)
            types += std::string(t == 0 ? "" : ", ") + deviceTypeName(static_cast<DeviceType>(t));
        throw CommandError(kExitUsage, "no presets of type '" + request.presetType + "' (the device types: " + types + ")");
    }
    // Grouped by device type, in the order of the types.
    std::stable_sort(shown.begin(), shown.end(), [](const auto* a, const auto* b) {
        return deviceTypeOrder(a->deviceType) < deviceTypeOrder(b->deviceType);
    });
    std::string type;
    for (const songtext::LibraryPreset* preset : shown) {
        // type starts empty, so the first group gets a header with no blank line before it; every
        // later group is preceded by one blank line.
        if (preset->deviceType != type) {
            out << (type.empty() ? "" : "\n") << preset->deviceType << "\n";
            type = preset->deviceType;
        }
        // Pads each name to nameWidth plus two spaces. With nameWidth 10, "bass" gets 8 spaces, so
        // every description starts at column 14 (2 + 10 + 2).
        out << "  " << preset->name << std::string(nameWidth - preset->name.size() + 2, ' ') << preset->description
            << "\n";
    }
}

}  // namespace

// Builds the whole command tree on one Request, parses args, validates option combinations that
// CLI11 cannot express, then dispatches to one command. Every error becomes a message on err and
// an exit status; nothing is thrown out of here.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
    Request request;
    CLI::App app("Plays songs with its own software synthesizer, renders them to audio files,\n"
                 "and converts them to and from text. Without a command it plays SONG, or the song it carries.",
                 "synthplay");
    app.set_version_flag("--version", kVersion, "Print the version and exit");
    // Options are -x and --name on every system: an argument starting with '/'
    // is a path, even where the parser would take it for a Windows option.
    app.allow_windows_style_options(false);
    app.require_subcommand(0, 1);
    // `synthplay FILE` is `synthplay play FILE`.
    CLI::Option* directSong = app.add_option("SONG", request.song, "Song file or song text to play")->type_name("FILE");
    const CLI::Option* directOptions[] = {directSong, addSampleDirs(app, request), addWatchFlag(app, request)};

    CLI::App* play = app.add_subcommand("play", "Play a song (the embedded song when no file is given)");
    addSongArgument(*play, request, "Song file or song text");
    addSampleDirs(*play, request);
    addWatchFlag(*play, request);
    play->add_flag("--stats", request.player.printStats,
                   "At exit, print the underruns, the lag and the render load on standard error");
    play->add_flag("--loop", request.player.loop,
                   "Play a song file again from the start each time it ends; --loop FROM-TO plays that region "
                   "again and again (positions as --start gives them: --loop bar9:1-bar17:1)");
    CLI::Option* loopRegion = play->add_option("--loop-region", request.loopRegion)->group("")->check(
        CLI::Validator(
            [](std::string& text) -> std::string {
                return parseSongRegion(text) ? "" : text + " is not a region FROM-TO of two positions";
            },
            "FROM-TO"));
    CLI::Option* playStart = play->add_option("--start", request.playStart,
                                              "Start playing here: seconds, M:SS, H:MM:SS or barBAR:BEAT (bar5:1; "
                                              "four beats to the bar)")
                                 ->type_name("POS")
                                 ->check(kPositionCheck);
    play->add_option("--device", request.player.deviceName, "Audio output device, as --list-devices names it")
        ->type_name("NAME");
    // kPositiveNumber rejects zero and negative latencies at parse time, as a ParseError with the
    // help hint.
    play->add_option("--latency", request.player.latencyMs,
                     "Audio device buffer in milliseconds (default: chosen from the rate; the output ring "
                     "itself stays one second)")
        ->type_name("MS")
        ->check(kPositiveNumber);
    play->add_flag("--list-devices", request.listDevices,
                   "List the audio output devices, one name a line, and exit (with none, a note on standard error)");
    play->add_option("--log", request.logFile,
                     "Write the session's errors and reloads to this file as they come, each line after the time "
                     "(default: the errors go to standard error, at the end when the screen was drawn)")
        ->type_name("FILE");
    play->footer("Keys: Escape or q quits, p pauses (Space too for a song file), left and right arrows seek "
                 "5 s, [ and ] a bar, Home to the start, m then a channel number mutes or unmutes it, s then a "
                 "number solos it (s then Enter: everything back), Space turns the embedded song's pages.");

    CLI::App* render = app.add_subcommand("render", "Render a song to an audio file without playing it");
    addSongArgument(*render, request, "Song file or song text (default: the embedded song)");
    addSampleDirs(*render, request);
    render->add_option("-o,--output", request.render.output,
                       "Output file, or - for standard output; the type follows the extension (" +
                           audioFormatNames() + ") or --format")
        ->type_name("FILE");
    render->add_option("--format", request.render.format, "Audio file type instead of the extension: wav, flac, ogg, ...")
        ->type_name("TYPE");
    render->add_option("--block", request.render.blockFrames,
                       "Frames per render pass, 1 up to the song's sample rate (default: " +
                           std::to_string(kDefaultBlockFrames) + " or the rate if lower); automation moves once per pass")
        ->type_name("N");
    CLI::Option* frames = render->add_option("--frames", request.frames,
                                             "Length in frames (default: up to the song's last event or automation "
                                             "point plus a " + std::to_string(kDefaultTailSeconds) + " s tail, at most " +
                                             std::to_string(kMaxDefaultSeconds / 60) + " minutes)")
                              ->type_name("F")
                              ->check(kPositiveNumber);
    CLI::Option* seconds = render->add_option("--seconds", request.seconds, "Length in seconds, instead of --frames")
                               ->type_name("S")
                               ->check(kPositiveNumber);
    frames->excludes(seconds);
    render->add_option("--threads", request.render.threads,
                       "Threads to render the channels on, 1 to " + std::to_string(kMaxRenderThreads) +
                           " (default: the machine's processors); the output is the same for any count")
        ->type_name("N")
        ->check(CLI::Range(1, kMaxRenderThreads));
    CLI::Option* start = render->add_option("--start", request.start,
                                            "Write from this position on: seconds, M:SS, H:MM:SS or barBAR:BEAT "
                                            "(bar5:1; four beats to the bar); the length counts from here")
                             ->type_name("POS")
                             ->check(kPositionCheck);
    CLI::Option* channel = render->add_option("--channel", request.channel,
                                              "Write this channel's output (after its gain) instead of the master: "
                                              "its number or its name")
                               ->type_name("N|NAME");
    CLI::Option* gain =
        render->add_option("--gain", request.render.gainDb, "Gain in dB applied to what is written (default 0)")
            ->type_name("DB");
    CLI::Option* normalize =
        render
            ->add_option("--normalize", request.normalizeDb,
                         "Render twice: measure the peak, then write with the gain that puts it at DB dBFS (default " +
                             std::to_string(static_cast<int>(kDefaultNormalizeDb)) +
                             "); instead of --gain, which it refuses. Stems get the same gain as the master, so "
                             "they still add up to it")
            ->type_name("[DB]")
            ->expected(0, 1);
    render
        ->add_option("--rate", request.render.rate,
                     "Sample rate of the files written, resampled from the song's (default: the song's, or the "
                     "nearest the file type takes, such as 48000 for .opus)")
        ->type_name("HZ");
    render
        ->add_option("--stems", request.render.stemsDir,
                     "Also write each channel's output to its own file in this folder (made when missing), "
                     "named by index and channel name (03-lead.wav), or first device for a channel without a "
                     "name (03-AnalogSynth.wav)")
        ->type_name("DIR");
    render->add_option("--spectrogram", request.render.spectrogram,
                       "Also draw a spectrogram of what is written (time, log frequency, dB colours) as PNG")
        ->type_name("PNG");
    render->add_option("--waveform", request.render.waveform, "Also draw the waveform of what is written as PNG")
        ->type_name("PNG");
    render->add_flag("--float", request.render.floatSamples,
                     "Write 32-bit float samples: the channel buffers before the conversion to 16 bits");
    render->add_flag("-q,--quiet", request.render.quiet,
                     "No progress bar and no notes: errors only, and the samples that clipped");
    render->footer("Default: 16-bit PCM stereo at the song's sample rate, in passes of " +
                   std::to_string(kDefaultBlockFrames) + " frames, up to " + std::to_string(kDefaultTailSeconds) +
                   " seconds after the song's last event. Files appear only when complete; standard output "
                   "gets the whole file once the render is done. A 16-bit output whose samples clipped is "
                   "reported with its peak and the --gain that would have avoided it.");

    CLI::App* info = app.add_subcommand("info", "Show a song's tempo, rate, length and channels");
    addSongArgument(*info, request, "Song file or song text (default: the embedded song)");
    addSampleDirs(*info, request);
    info->add_flag("--params", request.parameterReference,
                   "List every device's parameters instead: unit, range, default and named values");

    CLI::App* compileCommand = app.add_subcommand("compile", "Compile a song text to a song file");
    compileCommand->add_option("TEXT", request.text, "Song text file")->required()->type_name("FILE");
    compileCommand->add_option("-o,--output", request.compiledOutput, "Song file to write, or - for standard output")->required()->type_name("FILE");
    // The same -I definition as addSampleDirs, one folder per occurrence.
    compileCommand
        ->add_option("-I,--samples", request.sampleDirs,
                     "Folder searched for sample files after the text's own folder (repeatable)")
        ->allow_extra_args(false)
        ->type_name("DIR");
    compileCommand->add_flag("--strict", request.strict, "Treat warnings as errors");
    compileCommand->add_flag("--no-metadata", request.noMetadata,
                             "Write the bare song records, without the chunk of the title, channel names and "
                             "device labels");

    CLI::App* presetsCommand =
        app.add_subcommand("presets", "List the shipped presets with their descriptions, of one device type or all");
    presetsCommand->add_option("TYPE", request.presetType, "Device type: FmSynth, AnalogSynth, Distortion, ...")
        ->type_name("TYPE");
    presetsCommand->footer("A song starts a device from a preset with 'device TYPE preset NAME'; its own set lines "
                           "then change what they name.");

    CLI::App* decompileCommand =
        app.add_subcommand("decompile", "Print a song file as text (the embedded song when no file is given)");
    addSongArgument(*decompileCommand, request, "Song file");

    try {
        // CLI11's vector overload of parse takes the arguments in reverse order and consumes them
        // from the back, hence the reversed copy.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        // --loop takes a region only when one follows it, so that
        // `play --loop song.txt` keeps the song as the song.
        for (std::size_t i = reversed.size(); i-- > 1;) {
            if (reversed[i] == "--loop" && parseSongRegion(reversed[i - 1])) reversed[i] = "--loop-region";
        }
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        // Help and version text goes to out, through app.exit, which also gives the status.
        return app.exit(e, out, err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        // Parse errors are usage errors: the message, then the help of the command the line was
        // about.
        err << programMessage(e.what()) << helpHint(app);
        return kExitUsage;
    }

    const bool directGiven = std::any_of(std::begin(directOptions), std::end(directOptions),
                                         [](const CLI::Option* option) { return option->count() > 0; });
    // Top-level SONG, -I and --watch are only meaningful without a command; with one they would
    // silently fill the same Request fields.
    if (directGiven && !app.get_subcommands().empty()) {
        err << "synthplay: the song, -I and --watch go after the command\nRun 'synthplay --help' for more "
               "information.\n";
        return kExitUsage;
    }

    // A bare word that names no file was most likely meant as a command.
    if (directSong->count() > 0 && !std::filesystem::exists(*request.song) &&
        request.song->find_first_of("./") == std::string::npos) {
        err << programMessage(*request.song + " is neither a command nor a file")
            << "Run 'synthplay --help' for more information.\n";
        return kExitUsage;
    }

    // Resolved only for commands that run, after every parse-time exit has passed.
    request.library = libraryFolders();
    try {
        if (render->parsed()) {
            // Each value is copied only when its option was counted, so the render options keep
            // their own defaults otherwise.
            if (frames->count() > 0) request.render.frames = request.frames;
            if (seconds->count() > 0) request.render.seconds = request.seconds;
            if (start->count() > 0) request.render.start = parseSongPosition(request.start);
            if (channel->count() > 0) request.render.channel = request.channel;
            if (normalize->count() > 0) {
                if (gain->count() > 0) {
                    throw CommandError(kExitUsage,
                                       "--gain and --normalize do not go together: --normalize chooses the gain");
                }
                // A bare --normalize left normalizeDb empty, so the default dBFS target applies.
                request.render.normalizeDb = request.normalizeDb.value_or(kDefaultNormalizeDb);
            }
            // A render with nothing to write is refused before the song is opened.
            if (request.render.output.empty() && request.render.stemsDir.empty() &&
                request.render.spectrogram.empty() && request.render.waveform.empty()) {
                throw CommandError(kExitUsage, "render needs an output: -o FILE, -o -, --stems, --spectrogram or "
                                               "--waveform");
            }
            // The progress bar is drawn only when err is a terminal, so it never ends up in a
            // redirected log.
            request.render.showProgress = errIsTerminal;
            renderCommand(openSong(request, err), request.render, out, err);
        } else if (info->parsed()) {
            if (request.parameterReference) {
                printParameterReference(out);
            } else {
                infoCommand(openSong(request, err), out);
            }
        } else if (compileCommand->parsed()) {
            compile(request, out, err);
        } else if (presetsCommand->parsed()) {
            listPresets(request, out);
        } else if (decompileCommand->parsed()) {
            return decompile(request, out, err);
        } else {
            if (playStart->count() > 0) request.player.start = parseSongPosition(request.playStart);
            if (loopRegion->count() > 0) {
                request.player.loop = true;
                request.player.loopRegion = parseSongRegion(request.loopRegion);
            }
            // Qualified to reach the namespace's play(), since a local CLI::App* named play
            // shadows it here.
            return synthplay::play(request, out, err);
        }
        return kExitSuccess;
    } catch (const CommandError& e) {
        err << programMessage(e.what());
        // Only usage errors get the help hint; other failures print just their message.
        if (e.exitCode == kExitUsage) err << helpHint(app);
        return e.exitCode;
    } catch (const Interrupted& e) {
        err << "synthplay: stopped by " << stopCause(e.signalNumber) << "; nothing written\n";
        // A stop signal yields the status tied to that signal rather than a plain failure.
        return exitStatusForSignal(e.signalNumber);
    } catch (const std::bad_alloc&) {
        err << "synthplay: out of memory\n";
        return kExitFailure;
    } catch (const std::exception& e) {
        // Text errors carry their file, line and column already, one error a line.
        err << programMessage(e.what());
        return kExitFailure;
    }
}

namespace {

// Standard output as a stream that remembers why a write failed: it carries
// the result of info, decompile, help and `-o -`, and a write or a close that
// failed (a full disk, a closed pipe) fails the command with the cause,
// rather than leaving a cut text behind an exit status of 0. A stop signal
// ends a blocked write.
class StandardOutputBuffer : public std::streambuf {
public:
    // The whole 64 KiB array is the put area; overflow and sync write it out and reset it.
    StandardOutputBuffer() { setp(buffer, buffer + sizeof buffer); }
    int failure() const { return error; }
    // Writes what is buffered, then closes the descriptor; false on failure.
    bool close() {
        // Flushes first, so a write failure is reported before the close. EBADF means the
        // descriptor was already closed, and EINTR is not retried, since retrying close is not
        // reliable.
        if (sync() != 0) return false;
        if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) {
            error = errno;
            return false;
        }
        // Also false when an earlier sync failed and nothing was left to write: the first error
        // stays in error.
        return error == 0;
    }

protected:
    // Called when the buffer is full. After a successful sync the put area is empty again, so
    // there is room for c.
    int overflow(int c) override {
        if (sync() != 0) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = static_cast<char>(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const char* at = pbase();
        // Partial writes advance at; EINTR retries unless a stop was requested, which turns it
        // into an error so a blocked write ends. Once error is set, this and every later sync
        // write nothing.
        while (at < pptr() && error == 0) {
            const ssize_t put = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(pptr() - at));
            if (put >= 0) at += put;
            else if (errno != EINTR) error = errno;
            else if (StopSignals::stopFlag().load()) error = EINTR;
        }
        // The put area is reset even after a failure, so the stream never reports itself full.
        setp(buffer, buffer + sizeof buffer);
        return error == 0 ? 0 : -1;
    }

private:
    char buffer[65536];
    int error = 0;
};

}  // namespace

int runCli(int argc, char** argv) {
    const std::vector<std::string> args = programArguments(argc, argv);
    StandardOutputBuffer buffer;
    std::ostream out(&buffer);
    const int code = runCli(args, out, std::cerr, standardErrorIsTerminal());
    // A failing command keeps its own status even when closing also failed. When the command
    // succeeded but standard output could not be written or closed, the cause is printed and the
    // status becomes a failure.
    if (buffer.close() || code != kExitSuccess) return code;
    std::cerr << "synthplay: standard output: cannot write: " << std::strerror(buffer.failure()) << "\n";
    return kExitFailure;
}

}  // namespace synthplay
