// An output that no one sees until it is complete: written to a file in the
// destination's folder that vanishes if the process dies, and put in place of
// the destination only at the end, so a failed, interrupted or killed write
// never leaves a partial file under a name a user sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace synthplay {

class OutputFile {
public:
    // Opens the file that will become `destination` (UTF-8): unnamed where the
    // file system offers that, else under a hidden temporary name
    // ".NAME.tmp-PID-N" beside it, which the system deletes with the process
    // where it can mark a file so. Hidden temporaries of NAME left by
    // processes that have ended are removed first. Throws CommandError naming
    // the destination when the folder cannot take a file.
    explicit OutputFile(std::string destination);
    // Throws the CommandError the constructor would for a destination that is
    // a folder, so a command can refuse it before any work.
    static void checkDestination(const std::string& destination);
    // Removes whatever was written unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The open file, for reading and writing; stays owned by this object.
    int descriptor() const { return fd; }
    const std::string& destination() const { return destinationPath; }

    void write(const std::uint8_t* data, std::size_t size);
    // Closes the file and puts it in place of the destination in one rename.
    void commit();

private:
    // A hidden name beside the destination that no file has yet; creates it
    // with `create`, which returns false when the name is taken.
    template <typename Create>
    void claimTemporaryName(Create create);

    std::string destinationPath;
    std::string folder;
    std::string tempPath;  // empty while the file is unnamed
    int fd = -1;
    bool committed = false;
};

// Removes hidden temporaries of `destination` (".NAME.tmp-PID-N" beside it)
// whose process has ended. Returns how many were removed.
int removeStaleTemporaries(const std::string& destination);

// ".NAME.tmp-": what every temporary of `destination` is named from; the
// owner's process id, a dash and a counter follow.
std::string temporaryPrefix(const std::string& destination);
// The owner's process id in the temporary's file name `name`, or 0 when the
// name is not `prefix` followed by "PID-N".
long temporaryOwner(std::string_view name, std::string_view prefix);

// The folder spool files go into: $TMPDIR (or the system's temporary folder).
std::string spoolFolder();
// A file in `folder` open for reading and writing that no one else sees and
// that is gone with the process, however it ends. `name` is the output it
// holds, for messages. Throws CommandError.
int openSpool(const std::string& folder, const std::string& name);

// Reads up to `size` bytes of the open file `fd` from `offset` on, whatever
// its position: how many there were (fewer at the end of the file), or -1
// on a failure.
std::int64_t readAt(int fd, void* data, std::size_t size, std::int64_t offset);
// Writes all of `size` bytes at `offset`; false on a failure.
bool writeAt(int fd, const void* data, std::size_t size, std::int64_t offset);

}  // namespace synthplay
