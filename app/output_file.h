// An output that no one sees until it is complete: written to an unnamed file
// in the destination's folder and linked over the destination only at the end,
// so a failed, interrupted or killed write never leaves a partial file under a
// name a user sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace synthplay {

class OutputFile {
public:
    // Opens the file that will become `destination`: unnamed where the file
    // system offers that (it vanishes with the process, whatever ends it),
    // else under a hidden temporary name ".NAME.tmp-PID-N" beside it. Hidden
    // temporaries of NAME left by processes that have ended are removed first.
    // Throws CommandError naming the destination when the folder cannot take
    // a file.
    explicit OutputFile(std::string destination);
    // Throws the CommandError the constructor would for a destination that is
    // a folder, so a command can refuse it before any work.
    static void checkDestination(const std::string& destination);
    // Removes whatever was written unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The open file; stays owned by this object.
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

}  // namespace synthplay
