// The steps of replacing a target that each side of the platform layer takes its own way;
// replacing_output.cpp puts them together into ReplacingOutput's commits, once for both.
#pragma once

#include <string>

#include "platform.h"

namespace vorandel::platform {

// The directory part of a path, with its trailing separator; empty for a bare name.
std::string directoryOf(const std::string& path);

// Keeps the file standing under `target`, if any, as its next numbered backup, owner-only.
// `backup` is the backup's name, or empty when there was nothing to keep.
bool keepAsBackup(const std::string& target, std::string& backup);

void removeFile(const std::string& path);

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
