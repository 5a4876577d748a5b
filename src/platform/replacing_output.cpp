// The commits of ReplacingOutput, the same on every system over the steps each side takes
// its own way.
#include "backup_name.h"
#include "platform.h"
#include "replace_steps.h"
#include "temporary_name.h"

namespace vorandel::platform {

namespace {

// Names are drawn at random; this many taken in a row means the folder is not ours to use.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

// Backups that other runs take at the same moment only move the number on; this many are a
// folder that cannot be written.
constexpr int BACKUP_NAME_ATTEMPTS = 100;

// Keeps the file standing under `target`, if any, as its next numbered backup, owner-only: a
// second name where it can have one, a copy otherwise. `backup` is the backup's name, or
// empty when there was nothing to keep.
bool keepAsBackup(const std::string& target, std::string& backup) {
    backup.clear();
    switch (presenceOf(target)) {
        case Presence::Absent:
            return true;
        case Presence::Unknown:
            return false;
        case Presence::Present:
            break;
    }
    const std::string directory = directoryOf(target);
    std::uint64_t number = nextBackupNumber(directory, target.substr(directory.size()));
    for (int attempt = 0; attempt < BACKUP_NAME_ATTEMPTS; ++attempt, ++number) {
        const std::string name = backupName(target, number);
        NewName made = linkAs(target, name);
        if (made == NewName::Failed) {
            made = copyAs(target, name);
        }
        if (made == NewName::Made) {
            backup = name;
            return true;
        }
        if (made == NewName::Failed) {
            return false;
        }
    }
    return false;
}

}  // namespace

ReplacingOutput::ReplacingOutput(const char* target, OutputAccess access) : target_(target) {
    if (cannotBeReplaced(target_)) {
        return;
    }
    const std::string directory = directoryOf(target_);
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        std::string name;
        if (!makeTemporaryName(directory, name)) {
            return;
        }
        bool nameTaken = false;
        handle_ = createArmedFile(name, access, signalSlot_, nameTaken);
        if (handle_ != NO_HANDLE) {
            temporary_ = name;
            return;
        }
        if (!nameTaken) {
            return;
        }
    }
}

ReplacingOutput::~ReplacingOutput() {
    discard();
}

void ReplacingOutput::forgetTemporary() {
    disarm(signalSlot_);
    signalSlot_ = -1;
    temporary_.clear();
}

void ReplacingOutput::discard() {
    if (isOpen()) {
        closeFile(handle_);
        handle_ = NO_HANDLE;
    }
    if (!temporary_.empty()) {
        removeFile(temporary_);
        forgetTemporary();
    }
}

// An earlier sync that failed fails this one: what it could not write may be lost, and the
// system may report that only to the first sync that asks.
bool ReplacingOutput::syncAndClose() {
    const bool closed = syncAndCloseFile();
    return closed && !earlySyncFailed_;
}

CommitResult ReplacingOutput::commit() {
    if (!syncAndClose()) {
        discard();
        return CommitResult::WriteFailed;
    }
    return moveIntoPlace();
}

CommitResult ReplacingOutput::commitKeepingBackup() {
    if (!syncAndClose()) {
        discard();
        return CommitResult::WriteFailed;
    }
    // Another run's file moved in between this run's backup and its move would be lost.
    const FolderLock lock(directoryOf(target_));
    std::string backup;
    if (!keepAsBackup(target_, backup)) {
        discard();
        return CommitResult::ReplaceFailed;
    }
    // An end here leaves the replaced file twice, under its name and as the backup.
    const CommitResult result = moveIntoPlace();
    if (result != CommitResult::Done && !backup.empty()) {
        // The target is still the file the backup was made of.
        removeFile(backup);
    }
    return result;
}

}  // namespace vorandel::platform
