// The platform layer, everything that differs between operating systems, in one include: each
// concern's header, and what has no header of its own yet: the secure random source and how
// the file system treats names. Replacing an output safely is src/output/'s, over the steps
// in output_steps.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input_file.h"
#include "interrupts.h"
#include "process.h"
#include "resources.h"
#include "secret_wipe.h"
#include "system_calls.h"

namespace vorandel::platform {

// Whether a file this user makes in `directory` (empty for the current folder) may be
// replaced by someone else: the folder is another user's (not root's), or group or others may
// write it, and it is not sticky. Never on Windows, where the access list decides.
bool othersMayReplaceFilesIn(const std::string& directory);

// Fills the buffer from the operating system's cryptographically secure source.
bool fillRandom(unsigned char* buffer, std::size_t size);

#if defined(_WIN32)
// A UTF-8 path as the wide-character file calls take it: past the old 260-character limit in
// the extended-length form (\\?\C:\..., \\?\UNC\server\...), otherwise as it was given.
std::wstring fileSystemPath(const std::string& utf8Path);
#endif

// Whether the file system takes names that differ only in letter case for one name: on
// Windows, where every name is matched without regard to case.
#if defined(_WIN32)
inline constexpr bool NAMES_IGNORE_CASE = true;
#else
inline constexpr bool NAMES_IGNORE_CASE = false;
#endif

// `path` with its file name as the file system keeps it: on Windows a short 8.3 name
// (NOTE~M4S.VOR) turned into the long one (Notes.Vorandel), the folder part as given. As it is
// where nothing stands under it, and on every POSIX system.
std::string storedFileName(std::string_view path);

}  // namespace vorandel::platform
