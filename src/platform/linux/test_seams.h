// What the Linux side lets its own tests reach: what a file system is, by its type's magic
// number and, for FUSE, the type the mount table gives it.
#pragma once

#include <string>

namespace vorandel::platform {

// What a file system tells the program: whether other machines may share it, each a client of
// its own (a flock or a clock may then be one machine's alone), and whether it keeps
// permissions, so that a chmod can change who may read a file.
struct FileSystemKind {
    bool sharedWithOtherMachines;
    bool keepsPermissions;
};

// The kind of the file system whose statfs type is `magic`; `fuseType` is the mount table's
// type of a FUSE mount ("fuse.sshfs", "fuseblk"), and read for FUSE alone.
FileSystemKind kindOfFileSystem(long magic, const std::string& fuseType);

}  // namespace vorandel::platform
