// What a file system does that the program must heed: the profile of each (whether it keeps
// permissions, tells letter case apart, is shared with other machines, lets a flock reach
// them, and how a leftover lock file or temporary file on it is told from a live run's), and
// what it does with names (letter case, stored names, long paths on Windows).
//
// The profiles stand in one table on each side: linux/file_systems.cpp by the kernel's magic
// number and, for FUSE, the mount table's type; other_posix/file_systems.cpp one careful
// profile for every file system, as nothing is known of their types there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorandel::platform {

// How a lock file or a temporary file that a run left behind is told from one that a live run
// holds.
enum class LeftoverJudgement {
    // By this machine's flock: every run that may hold the file holds its flock where this
    // machine sees it, so that a free flock shows a lock file left over, and so does a maker of
    // this boot that is gone. A temporary file is not judged by its flock alone even here (it
    // is flocked a moment after it is made): only its maker's mark, ended, shows it left over.
    ByThisMachinesFlock,
    // By the maker's mark and the day rule: a flock may be one client's alone, so what the file
    // says of its maker decides: a lock file of this machine under an earlier boot, or of a
    // process that is gone; a temporary file whose marked maker has ended, or that nothing has
    // changed for a day by the folder's clock.
    ByMakersMarkAndDayRule,
};

// Whether a file system tells apart names that differ only in letter case.
enum class LetterCase {
    TellsApart,    // always (btrfs, xfs)
    ByFolderFlag,  // unless the folder carries the case-folding flag (ext4, f2fs, tmpfs)
    NotKnown,      // the type does not say: a name with its case swapped is tried
};

struct FileSystemProfile {
    // Whether other machines may share it, each a client of its own (a flock or a clock may
    // then be one machine's alone). True where that is not known.
    bool sharedWithOtherMachines;
    // Whether it keeps permissions, so that a chmod can change who may read a file.
    bool keepsPermissions;
    LetterCase letterCase;
    // Whether a flock taken here is seen by every run that may hold the file, on this machine
    // or another: on a disk of this machine's own; not where whether it does hangs on the
    // server, the client's version and the mount's options.
    bool flockReachesOtherClients;
    LeftoverJudgement lockFiles;
    LeftoverJudgement temporaryFiles;
};

#if !defined(_WIN32)
// The profile of the file system that holds the open file or folder `handle`; the careful one
// (shared, permissions kept, letter case not known) where it cannot be told.
FileSystemProfile fileSystemProfileOf(int handle);

// Whether the file system that holds the open file `handle` keeps permissions, so that a
// chmod can change who may read the file: its profile's field.
bool fileSystemKeepsPermissions(int handle);

// Whether the file system that holds the open file or folder `handle` may be shared with other
// machines: its profile's field.
bool sharedWithOtherMachines(int handle);

// Whether the folder `folder` tells apart names that differ only in letter case, as far as its
// file system's type shows it; nothing where the type does not say.
std::optional<bool> typeTellsCaseApart(const std::string& folder);

// Whether `one` and `other` are the same name in the same folder but for letter case, in a
// folder that is not shown to tell such names apart.
bool sameNameButForCase(const std::string& one, const std::string& other);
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

#if defined(_WIN32)
// A UTF-8 path as the wide-character file calls take it: past the old 260-character limit in
// the extended-length form (\\?\C:\..., \\?\UNC\server\...), otherwise as it was given.
std::wstring fileSystemPath(const std::string& utf8Path);
#endif

// Whether a file this user makes in `directory` (empty for the current folder) may be
// replaced by someone else: the folder is another user's (not root's), or group or others may
// write it, and it is not sticky. Never on Windows, where the access list decides.
bool othersMayReplaceFilesIn(const std::string& directory);

}  // namespace vorandel::platform
