// The steps of replacing a target that each side of the platform layer takes its own way;
// replacing_output.cpp puts them together into ReplacingOutput's commits, once for both.
#pragma once

#include <string>

#include "platform.h"

namespace vorandel::platform {

// The directory part of a path, with its trailing separator; empty for a bare name.
std::string directoryOf(const std::string& path);

enum class Presence { Absent, Present, Unknown };

// Whether anything stands under `path`; Unknown when that cannot be found out.
Presence presenceOf(const std::string& path);

enum class NewName { Made, Taken, Failed };

// Gives `target` the second name `name`, which must be free, where the file system has hard
// links and the file is a regular file of this user's, so that no byte of it is read; the
// file is then made owner-only. Failed where that cannot be done.
NewName linkAs(const std::string& target, const std::string& name);

// Copies `target` to the new owner-only file `name`, which must be free, synced to the disk;
// nothing is left under `name` when the copy fails.
NewName copyAs(const std::string& target, const std::string& name);

void removeFile(const std::string& path);

// Whether `target` stands where no rename may put a file: a directory, or on Windows a file
// marked read-only, the protection its owner chose.
bool cannotBeReplaced(const std::string& target);

// A new file under `name`, made only if no file of that name exists, with `access` from the
// moment it exists, and armed for removal on an interrupt through `signalSlot`. NO_HANDLE
// when it cannot be made; `nameTaken` then tells whether a file of that name was in the way.
NativeHandle createArmedFile(const std::string& name, const OutputAccess& access, int& signalSlot,
                             bool& nameTaken);

void closeFile(NativeHandle handle);

// The temporary file of `signalSlot` is no longer removed on an interrupt.
void disarm(int signalSlot);

// Runs of this program that replace a file in the same folder take turns while they hold
// this lock. Where no lock can be had, none is held.
class FolderLock {
  public:
    explicit FolderLock(const std::string& directory);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    NativeHandle handle_ = NO_HANDLE;
};

}  // namespace vorandel::platform
