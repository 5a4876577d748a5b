// The backups of what an output replaces: their names, numbered as GNU tools number them (a
// file replaced is kept as name.~1~, name.~2~, ...), the lock names by which runs that keep
// them take turns, and the steps beneath a backup that are the same on every system: its copy,
// where the file cannot have a second name, and whether the file holds other bytes than the
// output that replaces it, where that decides whether it is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/output_steps.h"

namespace vorandel::platform {

// The number for the next backup of `fileName` among the names of a folder: one more than
// the highest N of the backups `fileName`.~N~ there, 1 when there are none, and when the
// highest is the largest number a backup can have, the lowest one that is free. So names that
// others put in a shared folder can move the number on but never use the numbers up.
std::uint64_t nextBackupNumber(const std::vector<std::string>& names, const std::string& fileName);

// `fileName`.~`number`~
std::string backupName(const std::string& fileName, std::uint64_t number);

// The lock file by which runs that keep backups of the data file `fileName` take turns:
// vorandel-<16 hexadecimal digits>.lock, the digits a hash of the name with its ASCII letters
// in lower case, so that two spellings of one name on a system that ignores case take one lock.
// Of one length whatever the name, so that a name that fits its folder fits its lock too; and in
// the program's own names, not one that a file of the user's would have: the lock removes its
// file when it is given up.
std::string backupLockName(const std::string& fileName);

// Copies the file `name` to the new file `copyName`, which must be free, owner-only or with the
// file's owner and permissions as `access` says, synced to the disk; nothing is left under
// `copyName` when the copy fails. Gone where no file has the name `name`.
NewName copyAs(const OutputFolder& folder, const std::string& name, const std::string& copyName,
               BackupAccess access);

// Whether the regular files `one` and `other` hold the same bytes: their sizes first, so that
// a huge file of another size is never read, then the bytes up to the first that differs.
// False too where either cannot be read, or ends before that size: a file that was not
// compared whole is kept.
bool holdSameBytes(const OutputFolder& folder, const std::string& one, const std::string& other);

}  // namespace vorandel::platform
