// Everything that differs between operating systems: reading a file, writing an output that
// replaces its target only once it is complete and durable, and the secure random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vorandel::platform {

// A file descriptor on POSIX, a HANDLE on Windows; both fit, and -1 means none.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle NO_HANDLE = -1;

struct ReadResult {
    std::size_t count;  // bytes placed in the buffer
    bool failed;        // a read error, as opposed to the end of the file
};

// A regular file opened for reading in binary mode. Directories are refused.
class InputFile {
  public:
    explicit InputFile(const char* path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return handle_ != NO_HANDLE; }

    // Fills the buffer completely unless the file ends first or a read fails.
    ReadResult read(unsigned char* buffer, std::size_t size);

    // The same from `offset` on, leaving the position that read() goes on from alone. Safe
    // to call from several threads at once.
    ReadResult readAt(unsigned char* buffer, std::size_t size, std::uint64_t offset);

    // Makes read() go on from `offset`.
    bool seekTo(std::uint64_t offset);

    // The size of a regular file; nothing for anything else, such as a pipe, that can only
    // be read from start to end.
    std::optional<std::uint64_t> regularFileSize() const;

    // True when `path` names this very file, through a link or another spelling included.
    bool isSameFileAs(const char* path) const;

  private:
    NativeHandle handle_ = NO_HANDLE;
};

enum class FileAccess {
    Shared,     // the permissions a plain create gives (0666 less the umask on POSIX)
    OwnerOnly,  // readable and writable by the owner only (0600 on POSIX)
};

enum class CommitResult {
    Done,
    WriteFailed,    // flushing, syncing or closing the temporary file failed
    ReplaceFailed,  // the temporary file could not be moved over the target
};

// An output written to a new temporary file in the target's own directory. Only commit()
// puts it in the target's place, after it is synced and closed; until then, and whenever
// anything fails, a file already standing under the target name is left as it was, and the
// temporary file is removed when the object goes away.
class ReplacingOutput {
  public:
    ReplacingOutput(const char* target, FileAccess access);
    ~ReplacingOutput();
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;

    // False when the temporary file could not be created or the target is a directory.
    bool isOpen() const { return handle_ != NO_HANDLE; }

    bool write(const unsigned char* data, std::size_t size);

    // Writes at `offset`, leaving the position that write() goes on from alone. Safe to
    // call from several threads at once.
    bool writeAt(const unsigned char* data, std::size_t size, std::uint64_t offset);

    // Makes write() go on from `offset`.
    bool seekTo(std::uint64_t offset);

    // Asks the system to start writing these bytes to the disk now, without waiting, so
    // that the sync in commit() finds less left to do. Only a hint: it has no result.
    void startWriteback(std::uint64_t offset, std::size_t size);

    CommitResult commit();

  private:
    void discard();
    void forgetTemporary();

    std::string target_;
    std::string temporary_;
    NativeHandle handle_ = NO_HANDLE;
    int signalSlot_ = -1;  // where the signal handler finds the temporary file's name
};

// Makes SIGINT, SIGTERM and SIGHUP (Ctrl+C and its kin on other systems) remove the
// temporary files of the outputs still being written before the signal ends the process
// as it would have anyway. A signal that the process was started to ignore stays ignored.
// Called once, at the start of the program.
void removeTemporaryFilesOnInterrupt();

// How many processors this process may run on: fewer than the machine has when it is
// confined to some of them. At least 1.
unsigned usableProcessorCount();

// Fills the buffer from the operating system's cryptographically secure source.
bool fillRandom(unsigned char* buffer, std::size_t size);

}  // namespace vorandel::platform
