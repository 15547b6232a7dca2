// An output written under a temporary name beside its destination and renamed
// over it only when complete, so a failed or interrupted write never leaves a
// half-written file at the destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace synthplay {

class OutputFile {
public:
    // Creates the temporary file in the destination's folder. Throws
    // CommandError naming the destination when that is impossible.
    explicit OutputFile(std::string destination);
    // Throws the CommandError the constructor would for a destination that is
    // a folder, so a command can refuse it before any work.
    static void checkDestination(const std::string& destination);
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The open temporary file; stays owned by this object.
    int descriptor() const { return fd; }
    const std::string& destination() const { return destinationPath; }
    const std::string& temporaryPath() const { return tempPath; }

    void write(const std::uint8_t* data, std::size_t size);
    // Closes the temporary file and renames it to the destination.
    void commit();

private:
    std::string destinationPath;
    std::string tempPath;
    int fd = -1;
    bool committed = false;
};

}  // namespace synthplay
