#include "backup_steps.h"

#include <cstring>
#include <optional>
#include <vector>

namespace vorandel::platform {

namespace {

// The backup copy goes through a buffer on the heap: the stack may be small. The comparison
// takes two of them.
constexpr std::size_t COPY_BUFFER_BYTES = 64 * 1024;

// A data file's copy is private until it has the owner and permissions of the file it keeps.
constexpr OutputAccess PRIVATE_UNTIL_GIVEN{false, 0600};

bool copyContents(NativeHandle input, NativeHandle output, std::vector<unsigned char>& buffer) {
    for (;;) {
        const IoResult read = readSome(input, buffer.data(), buffer.size());
        if (read.failed || !writeAll(output, buffer.data(), read.count)) {
            return false;
        }
        if (read.count == 0) {
            return true;
        }
    }
}

// A file opened to be read, closed when it goes.
class OpenToRead {
  public:
    OpenToRead(const OutputFolder& folder, const std::string& name)
        : handle_(openToCopy(folder, name)) {}
    ~OpenToRead() {
        if (handle_ != NO_HANDLE) {
            closeFile(handle_);
        }
    }
    OpenToRead(const OpenToRead&) = delete;
    OpenToRead& operator=(const OpenToRead&) = delete;

    NativeHandle handle() const { return handle_; }

  private:
    NativeHandle handle_;
};

// Fills `buffer` unless the file ends first: the count, or nothing when a read fails.
std::optional<std::size_t> readUpTo(NativeHandle handle, std::vector<unsigned char>& buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const IoResult read = readSome(handle, buffer.data() + done, buffer.size() - done);
        if (read.failed) {
            return std::nullopt;
        }
        if (read.count == 0) {
            break;
        }
        done += read.count;
    }
    return done;
}

}  // namespace

NewName copyAs(const OutputFolder& folder, const std::string& name, const std::string& copyName,
               BackupAccess access) {
    // Had before anything is made, so that running out of memory leaves nothing behind.
    std::vector<unsigned char> buffer(COPY_BUFFER_BYTES);
    const NativeHandle input = openToCopy(folder, name);
    if (input == NO_HANDLE) {
        return meansNotThere(lastSystemError()) ? NewName::Gone : NewName::Failed;
    }
    int slot = -1;
    bool taken = false;
    const bool ownerOnly = access == BackupAccess::OwnerOnly;
    const NativeHandle output = createArmedFile(
        folder, copyName, ownerOnly ? OWNER_ONLY : PRIVATE_UNTIL_GIVEN, slot, taken);
    if (output == NO_HANDLE) {
        closeFile(input);
        return taken ? NewName::Taken : NewName::Failed;
    }
    if (!ownerOnly) {
        giveOwnerAndModeOf(output, input);
    }
    bool copied = copyContents(input, output, buffer);
    // The buffer held what the file held: a key's text, or a plaintext.
    wipeSecret(buffer.data(), buffer.size());
    copied = flushFile(output) && copied;
    copied = closeFile(output) && copied;
    closeFile(input);
    if (!copied) {
        removeFile(folder, copyName);
    }
    disarm(slot);
    return copied ? NewName::Made : NewName::Failed;
}

bool holdSameBytes(const OutputFolder& folder, const std::string& one, const std::string& other) {
    std::vector<unsigned char> oneBytes(COPY_BUFFER_BYTES);
    std::vector<unsigned char> otherBytes(COPY_BUFFER_BYTES);
    const OpenToRead first(folder, one);
    const OpenToRead second(folder, other);
    if (first.handle() == NO_HANDLE || second.handle() == NO_HANDLE) {
        return false;
    }
    const std::optional<std::uint64_t> size = sizeOf(first.handle());
    if (!size || size != sizeOf(second.handle())) {
        return false;
    }
    std::uint64_t compared = 0;
    for (;;) {
        const std::optional<std::size_t> count = readUpTo(first.handle(), oneBytes);
        if (!count || readUpTo(second.handle(), otherBytes) != count ||
            std::memcmp(oneBytes.data(), otherBytes.data(), *count) != 0) {
            return false;
        }
        compared += *count;
        // Both ended at once: the same bytes only where that is at the size both had. An end
        // found before it, as a network file system may report one early, leaves the rest of
        // both files unread, and what differs there would be lost with the file.
        if (*count < oneBytes.size()) {
            return compared == *size;
        }
    }
}

}  // namespace vorandel::platform
