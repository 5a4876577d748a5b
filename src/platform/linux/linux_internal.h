// What the files of linux/ share with each other: the kernel's small text files, taken apart,
// and the mount table read from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorandel::platform {

// ---- kernel_text.cpp -------------------------------------------------------------------------

// The whole of a small text file such as those under /proc, with plain calls; empty when it
// cannot be read.
std::string textOf(const std::string& path);

// The parts of `text` between the separator characters in `separators`, empty ones left out.
std::vector<std::string_view> partsOf(std::string_view text, std::string_view separators);

// The decimal number `text` begins with; nothing when it begins with none ("max", say).
std::optional<std::uint64_t> numberOf(std::string_view text);

// Whether the comma-separated `list` holds `word`.
bool listsWord(std::string_view list, std::string_view word);

// ---- file_systems.cpp ------------------------------------------------------------------------

// A line of /proc/self/mountinfo: "id parent major:minor root mountpoint options ... - type
// source options".
struct Mount {
    std::string device;  // major:minor
    std::string root;
    std::string point;
    std::string type;
    std::string options;
};

std::vector<Mount> mountsOfThisProcess();

// ---- resources.cpp ---------------------------------------------------------------------------

// The room that the process's memory cgroups leave it, the largest number where none limits
// it: `groups` is the text of /proc/self/cgroup, and the cgroups' files are read under the
// mount points of `mounts`. cgroupRoom() (posix_internal.h) passes the process's own.
std::uint64_t cgroupRoomIn(std::string_view groups, const std::vector<Mount>& mounts);

}  // namespace vorandel::platform
