// Linux: a file's access list, read from the extended attribute the kernel keeps it in, and
// taken away again. The attribute's bytes, as the kernel gives them on every processor: a
// little-endian 32-bit version (2), then for each entry a 16-bit tag, a 16-bit permission and
// a 32-bit user or group id. Read here directly, without a library: two system calls and a
// few lines of decoding.
#include <sys/xattr.h>  // fgetxattr, getxattr, fremovexattr

#include <cerrno>  // errno

#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

namespace {

constexpr char ACCESS_ATTRIBUTE[] = "system.posix_acl_access";
constexpr char DEFAULT_ATTRIBUTE[] = "system.posix_acl_default";
constexpr std::uint32_t LIST_VERSION = 2;
constexpr std::size_t HEADER_BYTES = 4;
constexpr std::size_t ENTRY_BYTES = 8;

std::uint32_t littleEndian(const unsigned char* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) {
        value = value << 8 | bytes[i - 1];
    }
    return value;
}

std::optional<AccessTag> tagOf(std::uint32_t code) {
    switch (code) {
        case 0x01:
            return AccessTag::Owner;
        case 0x02:
            return AccessTag::User;
        case 0x04:
            return AccessTag::OwningGroup;
        case 0x08:
            return AccessTag::Group;
        case 0x10:
            return AccessTag::Mask;
        case 0x20:
            return AccessTag::Others;
        default:
            return std::nullopt;
    }
}

const AccessList UNKNOWN{false, {}};

AccessList decoded(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < HEADER_BYTES || (bytes.size() - HEADER_BYTES) % ENTRY_BYTES != 0 ||
        littleEndian(bytes.data(), 4) != LIST_VERSION) {
        return UNKNOWN;
    }
    AccessList list;
    for (std::size_t at = HEADER_BYTES; at < bytes.size(); at += ENTRY_BYTES) {
        const std::optional<AccessTag> tag = tagOf(littleEndian(&bytes[at], 2));
        if (!tag) {
            return UNKNOWN;
        }
        list.entries.push_back({*tag, static_cast<mode_t>(littleEndian(&bytes[at + 2], 2) & 7),
                                littleEndian(&bytes[at + 4], 4)});
    }
    return list;
}

// What a failed read of the attribute means: no list where the file has none or its file
// system keeps none (FUSE file systems that know no attributes among them); any other
// failure leaves the list unknown.
AccessList afterFailure(int error) {
    return error == ENODATA || error == ENOTSUP || error == ENOSYS ? AccessList{} : UNKNOWN;
}

// `get(buffer, size)` reads the attribute as getxattr does: its size when `size` is 0. The
// list may grow between the two reads; a few rounds give it room. `error` is the reason of a
// read that failed, else 0.
template <class Get>
AccessList readList(Get get, int& error) {
    std::vector<unsigned char> bytes;
    error = 0;
    for (int round = 0; round < 4; ++round) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            error = errno;
            return afterFailure(error);
        }
        bytes.resize(static_cast<std::size_t>(size));
        const ssize_t read = get(bytes.data(), bytes.size());
        if (read >= 0) {
            bytes.resize(static_cast<std::size_t>(read));
            return decoded(bytes);
        }
        if (errno != ERANGE) {
            error = errno;
            return afterFailure(error);
        }
    }
    return UNKNOWN;
}

template <class Get>
AccessList readList(Get get) {
    int error = 0;
    return readList(get, error);
}

}  // namespace

AccessList accessListOf(int handle) {
    return readList([&](void* buffer, std::size_t size) {
        return ::fgetxattr(handle, ACCESS_ATTRIBUTE, buffer, size);
    });
}

AccessList accessListAt(const char* path) {
    return readList([&](void* buffer, std::size_t size) {
        return ::getxattr(path, ACCESS_ATTRIBUTE, buffer, size);
    });
}

AccessList defaultAccessListOf(int folder, const std::string& folderPath) {
    int error = 0;
    const AccessList list = readList(
        [&](void* buffer, std::size_t size) {
            return ::fgetxattr(folder, DEFAULT_ATTRIBUTE, buffer, size);
        },
        error);
    if (error != EBADF) {
        return list;
    }
    // A folder held by its path alone (O_PATH) has its attributes read through the path.
    return readList([&](void* buffer, std::size_t size) {
        return ::getxattr(folderPath.c_str(), DEFAULT_ATTRIBUTE, buffer, size);
    });
}

bool dropAccessList(int handle) {
    return ::fremovexattr(handle, ACCESS_ATTRIBUTE) == 0 || errno == ENODATA || errno == ENOTSUP ||
           errno == ENOSYS;
}

}  // namespace vorandel::platform
