// Numbered backups, as GNU tools name them: a file replaced is kept as name.~1~, name.~2~, ...
// Shared by both sides of the platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace vorandel::platform
