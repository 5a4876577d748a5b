// The files a run reads: the input, whole or at offsets, with its times and the access an
// output made from it gets; and a small file such as the key file, read whole, with who besides
// its owner may change or read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "system_calls.h"

namespace vorandel::platform {

// Who may read and write an output.
struct OutputAccess {
    // Readable and writable by the owner only: mode 0600 on POSIX, an access list that admits
    // the current user alone on Windows.
    bool ownerOnly;
    // Otherwise, on POSIX, these permission bits less the umask; Windows gives the folder's
    // usual permissions.
    std::uint32_t mode;
};

inline constexpr OutputAccess OWNER_ONLY{true, 0600};

// When a file was last read and last changed, as the system keeps them: nanoseconds since 1970
// on POSIX systems, 100-nanosecond ticks since 1601 on Windows.
struct FileTimes {
    std::uint64_t accessed = 0;
    std::uint64_t modified = 0;
    bool known = false;
};

// A regular file opened for reading in binary mode. Directories are refused; on Windows also
// devices, pipes and names that Win32 would open without their trailing dots and spaces.
class InputFile {
  public:
    explicit InputFile(const char* path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return handle_ != NO_HANDLE; }

    // Fills the buffer completely unless the file ends first or a read fails.
    IoResult read(unsigned char* buffer, std::size_t size);

    // The same from `offset` on, leaving the position that read() goes on from alone. Safe
    // to call from several threads at once.
    IoResult readAt(unsigned char* buffer, std::size_t size, std::uint64_t offset);

    // Makes read() go on from `offset`.
    bool seekTo(std::uint64_t offset);

    // The size of a regular file; nothing for anything else, such as a pipe, that can only
    // be read from start to end.
    std::optional<std::uint64_t> size() const;

    // True when `path` names this very file, through a link or another spelling included:
    // also the same name in the same folder with only the letter case changed, unless the
    // folder is shown to tell such names apart.
    bool isSameFileAs(const char* path) const;

    // The access an output made from this file gets: its permission bits, no wider for anyone
    // than its access list, so that what was private stays private.
    OutputAccess outputAccess() const;

    // Why the file could not be opened.
    SystemError openFailure() const { return {path_, openError_, {}}; }

    // The file's times now, before the run has read it.
    FileTimes times() const;

    // The path the file was opened by, and the open file itself.
    const std::string& path() const { return path_; }
    NativeHandle handle() const { return handle_; }

  private:
    std::string path_;
    NativeHandle handle_ = NO_HANDLE;
    int openError_ = 0;
};

enum class SmallFileStatus {
    Read,
    Missing,     // there is no file of that name
    NotRegular,  // a directory, a device, a named pipe or the like
    Unreadable,  // it exists but cannot be opened or read
};

// Who besides the owner may change or read a file, by its permission bits or by the users and
// groups its access list names (as the list's mask leaves them). Group permissions count only
// where the group has a member other than the file's owner, so a private group of one is no
// one else; nor is the owner named in the list, this user or root.
enum class FileExposure {
    Private,
    ReadableByOthers,
    // Someone else may have chosen its contents: someone else may write it; it belongs to
    // another user than the one running the program (and not to root); or it is a link that
    // another user made.
    ControlledByOthers,
};

struct SmallFile {
    SmallFileStatus status;
    std::string bytes;  // the first bytes of the file, at most the bound asked for
    FileExposure exposure;
    // False on a file system that does not store permissions (FAT, exFAT), where no chmod
    // can change who may read the file.
    bool permissionsKept;
    int error;  // the system's error code when the file could not be read, else 0
    // A folder that another user may write, by its bits or its list, and that holds the file or
    // the file a link under its name leads to (unless it is sticky and the file is this
    // user's): someone else may then have put the file there. Its path, whole where the system
    // gives it; empty when there is none.
    std::string openFolder = {};
};

// Reads at most `maxBytes` from the start of a regular file, without blocking on a named pipe
// or a device on the way. Windows files get their access from their access list and are
// reported as private.
SmallFile readSmallFile(const char* path, std::size_t maxBytes);

}  // namespace vorandel::platform
