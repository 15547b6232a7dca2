// Where each output of a command goes, judged before any work starts, so that no output destroys what its path points at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/command_error.h"

namespace synthplay {

enum class OutputKind {
    File,            // a regular file: created, or replaced whole in one rename
    Stream,          // a pipe or a character device: opened and written as it is, never replaced
    StandardOutput,  // "-"
};

struct OutputTarget {
    std::string name;  // as the command line gave it, for messages
    std::string path;  // where the bytes go: symbolic links followed to their target
    OutputKind kind = OutputKind::File;
    // What an existing file is, so two names of one file are told apart.
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// What `name` would be written as, checked without writing anything. A link
// is followed (to the end of a chain) and its target is the output. Throws
// CommandError naming the output for a folder, a block device or socket, a
// loop of links, a folder that does not exist or cannot take a new file.
// "-" is standard output where `standardOutputAllowed`.
OutputTarget checkOutput(const std::string& name, bool standardOutputAllowed = true);

// A folder that new files go into (stems): it must exist and take files.
void checkOutputFolder(const std::string& name);

// Creates the folder `name` and the folders missing on its way, as mkdir -p
// does, then checks it as checkOutputFolder does. Throws CommandError naming
// `name`, the part of it that could not be made and the cause.
void makeOutputFolder(const std::string& name);

// Everything a command reads and writes, so that no output names an input or
// another output. Outputs are added in the order the command line names them.
class OutputPlan {
public:
    // A file the command reads (a song, a text, a sample); one that cannot be
    // looked at is passed over.
    void addInput(const std::string& path);
    // Checks `name` as checkOutput() does and against everything added
    // before; `option` names it in messages ("-o", "--spectrogram").
    // Throws CommandError before anything is written.
    OutputTarget addOutput(const std::string& name, const std::string& option, bool standardOutputAllowed = true);

private:
    struct Entry {
        OutputTarget target;
        std::string role;  // "the input", "-o", ...
    };
    std::vector<Entry> entries;
};

// Puts a finished output in place: `write` is given a descriptor to write the
// whole of it to. A File is written to an unnamed file beside the target and
// renamed over it once complete; a Stream is opened and written directly.
// Standard output is the caller's. Throws CommandError on failure, Interrupted
// when a stop signal ends a blocked open or write.
void writeOutput(const OutputTarget& target, const std::function<void(int fd)>& write);

// The device and inode (on Windows the volume and file index) of the file
// `path` names, links followed: what tells two names of one file apart.
// False when it cannot be looked at.
bool fileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode);

// Puts standard output in binary mode where it has a text mode (Windows',
// which would write every byte 10 as 13 10), before audio or a song goes out
// on it.
void useBinaryStandardOutput();

// "standard output: cannot write: <cause>", the cause the last failed call
// left in errno (when it left one).
CommandError standardOutputFailed();

// Writes all of `size` bytes to `fd`; a stop signal ends a blocked write with
// Interrupted, any other failure is a CommandError "<name>: cannot write: <cause>".
void writeAll(int fd, const void* data, std::size_t size, const std::string& name);

}  // namespace synthplay
