// Command line parsing and dispatch.
#include "app/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>

#include "app/command_error.h"
#include "app/info_command.h"
#include "app/output_file.h"
#include "app/player.h"
#include "app/render_command.h"
#include "app/song_file.h"
#include "songtext/song_text.h"

namespace synthplay {

namespace {

constexpr const char* kVersion = "synthplay 1.0.0";

// What the parsed command line asks for.
struct Request {
    std::optional<std::string> song;
    RenderOptions render;
    std::int64_t frames = 0;
    double seconds = 0.0;
    std::string text;
    std::string compiledOutput;
    std::vector<std::string> sampleDirs;
    bool watch = false;
};

// A number above zero. The library's own check would name its bounds as
// 300-digit decimals in the message.
const CLI::Validator kPositiveNumber(
    [](std::string& text) -> std::string {
        double value = 0.0;
        if (CLI::detail::lexical_cast(text, value) && value > 0.0) return {};
        return text + " is not a positive number";
    },
    "POSITIVE");

void addSongArgument(CLI::App& command, Request& request, const std::string& what) {
    command.add_option("SONG", request.song, what)->type_name("FILE");
}

// Where the samples of a song text are looked for after the text's own folder.
CLI::Option* addSampleDirs(CLI::App& command, Request& request) {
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

std::vector<std::filesystem::path> sampleDirsOf(const Request& request) {
    return {request.sampleDirs.begin(), request.sampleDirs.end()};
}

SongSource openSong(const Request& request) { return SongSource::open(request.song, sampleDirsOf(request)); }

int play(const Request& request) {
    if (request.watch && !request.song) throw CommandError(kExitUsage, "--watch needs a song file or song text");
    const SongSource source = openSong(request);
    parseSong(source);  // report a broken file before the audio starts
    std::optional<WatchedSong> watched;
    if (request.watch) watched = WatchedSong{*request.song, sampleDirsOf(request)};
    try {
        return runPlayer(source.bytes(), source.name(), watched);
    } catch (const SongFormatError& e) {
        throw songError(source.name(), e);
    }
}

void compile(const Request& request) {
    const std::vector<std::uint8_t> text = readInputFile(request.text);
    const std::vector<std::filesystem::path> dirs(request.sampleDirs.begin(), request.sampleDirs.end());
    std::vector<std::uint8_t> song;
    try {
        song = songtext::compileSongText(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                         request.text, dirs);
    } catch (const SongFormatError& e) {
        throw songError(request.text, e);
    }
    OutputFile output(request.compiledOutput);
    output.write(song.data(), song.size());
    output.commit();
}

void decompile(const Request& request, std::ostream& out) {
    const SongSource source = SongSource::open(request.song);
    try {
        out << songtext::decompileSong(source.bytes()) << std::flush;
    } catch (const SongFormatError& e) {
        throw songError(source.name(), e);
    }
}

}  // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
    Request request;
    CLI::App app("Plays songs with its own software synthesizer, renders them to audio files,\n"
                 "and converts them to and from text. Without a command it plays SONG, or the song it carries.",
                 "synthplay");
    app.set_version_flag("--version", kVersion, "Print the version and exit");
    app.require_subcommand(0, 1);
    // `synthplay FILE` is `synthplay play FILE`.
    CLI::Option* directSong = app.add_option("SONG", request.song, "Song file or song text to play")->type_name("FILE");
    const CLI::Option* directOptions[] = {directSong, addSampleDirs(app, request), addWatchFlag(app, request)};

    CLI::App* play = app.add_subcommand("play", "Play a song (the embedded song when no file is given)");
    addSongArgument(*play, request, "Song file or song text");
    addSampleDirs(*play, request);
    addWatchFlag(*play, request);

    CLI::App* render = app.add_subcommand("render", "Render a song to an audio file without playing it");
    addSongArgument(*render, request, "Song file or song text (default: the embedded song)");
    addSampleDirs(*render, request);
    render->add_option("-o,--output", request.render.output,
                       "Output file; the type follows the extension: .wav, .flac, .aiff, .caf, .w64, .rf64, .au")
        ->required()
        ->type_name("FILE");
    render->add_option("--block", request.render.blockFrames,
                       "Frames per render pass, 1 up to the song's sample rate (default: " +
                           std::to_string(kDefaultBlockFrames) + "); automation moves once per pass")
        ->type_name("N");
    CLI::Option* frames = render->add_option("--frames", request.frames,
                                             "Length in frames (default: the song's last event or automation "
                                             "point plus a " + std::to_string(kDefaultTailSeconds) + " s tail)")
                              ->type_name("F")
                              ->check(kPositiveNumber);
    CLI::Option* seconds = render->add_option("--seconds", request.seconds, "Length in seconds, instead of --frames")
                               ->type_name("S")
                               ->check(kPositiveNumber);
    frames->excludes(seconds);
    render->add_flag("--float", request.render.floatSamples,
                     "Write 32-bit float samples: the master channel before the conversion to 16 bits");
    render->footer("Default: 16-bit PCM stereo at the song's sample rate, in passes of " +
                   std::to_string(kDefaultBlockFrames) + " frames, up to " + std::to_string(kDefaultTailSeconds) +
                   " seconds after the song's last event. The file appears only when complete.");

    CLI::App* info = app.add_subcommand("info", "Show a song's tempo, rate, length and channels");
    addSongArgument(*info, request, "Song file or song text (default: the embedded song)");
    addSampleDirs(*info, request);

    CLI::App* compileCommand = app.add_subcommand("compile", "Compile a song text to a song file");
    compileCommand->add_option("TEXT", request.text, "Song text file")->required()->type_name("FILE");
    compileCommand->add_option("-o,--output", request.compiledOutput, "Song file to write")->required()->type_name("FILE");
    compileCommand
        ->add_option("-I,--samples", request.sampleDirs,
                     "Folder searched for sample files after the text's own folder (repeatable)")
        ->allow_extra_args(false)
        ->type_name("DIR");

    CLI::App* decompileCommand =
        app.add_subcommand("decompile", "Print a song file as text (the embedded song when no file is given)");
    addSongArgument(*decompileCommand, request, "Song file");

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        err << "synthplay: " << e.what() << "\nRun 'synthplay --help' for more information.\n";
        return kExitUsage;
    }

    const bool directGiven = std::any_of(std::begin(directOptions), std::end(directOptions),
                                         [](const CLI::Option* option) { return option->count() > 0; });
    if (directGiven && !app.get_subcommands().empty()) {
        err << "synthplay: the song, -I and --watch go after the command\nRun 'synthplay --help' for more "
               "information.\n";
        return kExitUsage;
    }

    // A bare word that names no file was most likely meant as a command.
    if (directSong->count() > 0 && !std::filesystem::exists(*request.song) &&
        request.song->find_first_of("./") == std::string::npos) {
        err << "synthplay: " << *request.song
            << " is neither a command nor a file\nRun 'synthplay --help' for more information.\n";
        return kExitUsage;
    }

    try {
        if (render->parsed()) {
            if (frames->count() > 0) request.render.frames = request.frames;
            if (seconds->count() > 0) request.render.seconds = request.seconds;
            request.render.showProgress = errIsTerminal;
            renderCommand(openSong(request), request.render, err);
        } else if (info->parsed()) {
            infoCommand(openSong(request), out);
        } else if (compileCommand->parsed()) {
            compile(request);
        } else if (decompileCommand->parsed()) {
            decompile(request, out);
        } else {
            return synthplay::play(request);
        }
        return kExitSuccess;
    } catch (const CommandError& e) {
        err << "synthplay: " << e.what() << "\n";
        return e.exitCode;
    } catch (const Interrupted& e) {
        err << "synthplay: interrupted\n";
        // The handlers in place before the render are back: the default one
        // ends the process with the signal, as the caller expects.
        std::raise(e.signalNumber);
        return 128 + e.signalNumber;
    } catch (const std::exception& e) {
        // Text errors carry their file, line and column already.
        err << "synthplay: " << e.what() << "\n";
        return kExitFailure;
    }
}

int runCli(int argc, char** argv) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    return runCli(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}

}  // namespace synthplay
