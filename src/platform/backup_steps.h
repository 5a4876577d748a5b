// The steps beneath a backup of a replaced file that are the same on every system: its copy,
// where the file cannot have a second name, and whether the file holds other bytes than the
// output that replaces it, where that decides whether it is kept.
#pragma once

#include <string>

#include "replace_steps.h"

namespace vorandel::platform {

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
