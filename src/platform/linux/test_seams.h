// What the Linux side lets its own tests reach: the profile of a file system, by its type's
// magic number and, for FUSE, the type the mount table gives it.
#pragma once

#include <string>

#include "platform/file_systems.h"

namespace vorandel::platform {

// What a file system tells the program: its profile (platform/file_systems.h).
using FileSystemKind = FileSystemProfile;

// The kind of the file system whose statfs type is `magic`; `fuseType` is the mount table's
// type of a FUSE mount ("fuse.sshfs", "fuseblk"), and read for FUSE alone.
FileSystemKind kindOfFileSystem(long magic, const std::string& fuseType);

}  // namespace vorandel::platform
