#include "backups.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/hex_text.h"
#include "platform/secret_wipe.h"

namespace vorandel::platform {

namespace {

constexpr std::uint64_t LARGEST_NUMBER = std::numeric_limits<std::uint64_t>::max();

// N when `name` is `fileName`.~N~ with N written as backupName writes it: decimal digits
// without a leading zero, from 1 to the largest 64-bit number.
std::optional<std::uint64_t> backupNumberOf(std::string_view name, const std::string& fileName) {
    const std::string prefix = fileName + ".~";
    if (name.size() < prefix.size() + 2 || name.substr(0, prefix.size()) != prefix ||
        name.back() != '~') {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
    if (digits.front() == '0') {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        const auto value = static_cast<std::uint64_t>(digit - '0');
        if (number > (LARGEST_NUMBER - value) / 10) {
            return std::nullopt;  // more than a backup of ours can be numbered
        }
        number = number * 10 + value;
    }
    return number;
}

}  // namespace

std::uint64_t nextBackupNumber(const std::vector<std::string>& names, const std::string& fileName) {
    std::vector<std::uint64_t> numbers;
    for (const std::string& name : names) {
        if (const std::optional<std::uint64_t> number = backupNumberOf(name, fileName)) {
            numbers.push_back(*number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    if (numbers.empty()) {
        return 1;
    }
    if (numbers.back() < LARGEST_NUMBER) {
        return numbers.back() + 1;
    }
    // Every number below the largest cannot be in use: a folder holds far fewer names.
    std::uint64_t lowestFree = 1;
    for (std::uint64_t number : numbers) {
        if (number == lowestFree) {
            ++lowestFree;
        } else if (number > lowestFree) {
            break;
        }
    }
    return lowestFree;
}

std::string backupName(const std::string& fileName, std::uint64_t number) {
    return fileName + ".~" + std::to_string(number) + "~";
}

// FNV-1a, 64 bits: names that share a lock by chance only take turns they need not take.
std::string backupLockName(const std::string& fileName) {
    constexpr std::uint64_t FNV_OFFSET_BASIS = 14695981039346656037u;
    constexpr std::uint64_t FNV_PRIME = 1099511628211u;
    std::uint64_t hash = FNV_OFFSET_BASIS;
    for (const char character : fileName) {
        const bool upper = character >= 'A' && character <= 'Z';
        hash ^= static_cast<unsigned char>(upper ? character - 'A' + 'a' : character);
        hash *= FNV_PRIME;
    }
    unsigned char bytes[sizeof hash];
    for (std::size_t i = 0; i < sizeof hash; ++i) {
        bytes[i] = static_cast<unsigned char>(hash >> (8 * (sizeof hash - 1 - i)));
    }
    std::string name = "vorandel-";
    appendLowerHex(name, bytes, sizeof bytes);
    return name + ".lock";
}

namespace {

// The backup copy goes through a buffer on the heap: the stack may be small. The comparison
// takes two of them.
constexpr std::size_t COPY_BUFFER_BYTES = 64 * 1024;

// A data file's copy is private until it has the owner and permissions of the file it keeps.
constexpr OutputAccess PRIVATE_UNTIL_GIVEN{false, 0600};

bool copyContents(NativeHandle input, NativeHandle output, std::vector<unsigned char>& buffer) {
    for (;;) {
        const IoResult read = readSome(input, buffer.data(), buffer.size());
        if (read.failed) {
            return false;
        }
        const IoResult written = writeAll(output, buffer.data(), read.count);
        if (written.failed || written.count != read.count) {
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
    copied = syncFile(output) && copied;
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
