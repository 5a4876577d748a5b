// The commits of ReplacingOutput, the same on every system over the steps each side takes its
// own way.
#include <vector>

#include "backup_name.h"
#include "backup_steps.h"
#include "paths.h"
#include "platform.h"
#include "replace_steps.h"
#include "secret_wipe.h"
#include "temporary_name.h"

namespace vorandel::platform {

namespace {

// Names are drawn at random; this many taken in a row means the folder is not ours to use.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

// Backups that other runs take at the same moment only move the number on; this many are a
// folder that cannot be written.
constexpr int BACKUP_NAME_ATTEMPTS = 100;

}  // namespace

ReplacingOutput::ReplacingOutput(const char* target, OutputAccess access, const InputFile* source)
    : folder_(std::make_unique<OutputFolder>(std::string(directoryOf(target)))),
      targetPath_(target),
      targetName_(fileNameOf(target)) {
    if (!folder_->isOpen() || !keepsNameAsGiven(targetName_) ||
        cannotBeReplaced(*folder_, targetName_)) {
        noteFailure(lastSystemError());
        return;
    }
    if (source != nullptr && !holdsInput(*folder_, targetPath_, *source)) {
        noteFailure(0, "its folder is no longer the one the input was opened in");
        return;
    }
    // Never readable by more people than the file it replaces.
    const OutputAccess narrowed = narrowedToReplaced(*folder_, targetName_, access);
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        std::string name;
        if (!makeTemporaryName(name)) {
            noteFailure(lastSystemError());
            return;
        }
        bool nameTaken = false;
        handle_ = createArmedFile(*folder_, name, narrowed, signalSlot_, nameTaken);
        if (handle_ != NO_HANDLE) {
            temporaryName_ = name;
            // Once this run's own file is made there, whose times are the folder's now.
            removeStaleTemporaries(*folder_, handle_, temporaryName_);
            return;
        }
        if (!nameTaken) {
            noteFailure(lastSystemError());
            return;
        }
    }
}

void ReplacingOutput::noteFailure(int code, const std::string& text) {
    if (error_ == 0 && errorText_.empty()) {
        error_ = code;
        errorText_ = text;
    }
}

SystemError ReplacingOutput::failure() const {
    return {targetPath_, error_, errorText_};
}

ReplacingOutput::~ReplacingOutput() {
    discard();
}

void ReplacingOutput::forgetTemporary() {
    releaseFinishedHold();
    disarm(signalSlot_);
    signalSlot_ = -1;
    temporaryName_.clear();
}

void ReplacingOutput::discard() {
    if (isOpen()) {
        closeFile(handle_);
        handle_ = NO_HANDLE;
    }
    if (!temporaryName_.empty()) {
        // Let go first: Windows removes a name that a handle still holds only once it closes.
        releaseFinishedHold();
        removeFile(*folder_, temporaryName_);
        forgetTemporary();
    }
}

void ReplacingOutput::releaseFinishedHold() {
    if (finishedHold_ != NO_HANDLE) {
        closeFile(finishedHold_);
        finishedHold_ = NO_HANDLE;
    }
}

void ReplacingOutput::noteWritebackError(int code) {
    int none = 0;
    if (code != 0) {
        writebackError_.compare_exchange_strong(none, code);
    }
}

// A write-back error met before the commit fails it: what the system could not write may be
// lost, and it tells an open file of that only once, to the first call that asks (the wait
// for a range, the early sync), so the sync here may find nothing wrong. That error came
// first and is the reason given. The threads that may note one have ended by now.
bool ReplacingOutput::completeTemporary() {
    const int earlier = writebackError_.load();
    if (earlier != 0) {
        noteFailure(earlier);
    }
    const bool closed = syncAndCloseTemporary();
    return closed && earlier == 0;
}

CommitResult ReplacingOutput::commit() {
    if (!completeTemporary()) {
        discard();
        return CommitResult::WriteFailed;
    }
    return moveIntoPlace();
}

// Keeps the file standing under the target name, if any, as the next numbered backup of
// `backupFileName`, with the access `access` says: a second name where it can have one, a copy
// otherwise. `backup` is the backup's name, or empty when there was nothing to keep: a file that
// turns out to be gone when it is read or given its second name, though a network file
// system's cache showed it, is nothing to keep.
bool ReplacingOutput::keepAsBackup(const std::string& backupFileName, BackupAccess access,
                                   std::string& backup) {
    backup.clear();
    switch (presenceOf(*folder_, targetName_)) {
        case Presence::Absent:
            return true;
        case Presence::Unknown:
            return false;
        case Presence::Present:
            break;
    }
    // A data file can hold work that the output lacks only as a regular file of other bytes. A
    // link is replaced as the link it is, and the file it leads to stays as it was.
    if (access == BackupAccess::AsReplaced &&
        (!isRegularFile(*folder_, targetName_) ||
         holdSameBytes(*folder_, targetName_, temporaryName_))) {
        return true;
    }
    for (int attempt = 0; attempt < BACKUP_NAME_ATTEMPTS; ++attempt) {
        const std::string name =
            backupName(backupFileName, nextBackupNumber(namesIn(*folder_), backupFileName));
        NewName made = linkAs(*folder_, targetName_, name, access);
        if (made == NewName::Failed) {
            made = copyAs(*folder_, targetName_, name, access);
        }
        if (made == NewName::Gone) {
            return true;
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

CommitResult ReplacingOutput::commitKeepingBackup(const std::string& backupFileName,
                                                  std::string& keptPath) {
    keptPath.clear();
    std::string backup;
    const CommitResult result =
        commitWithBackup(backupFileName, backupFileName + ".lock", BackupAccess::OwnerOnly, backup);
    if (result == CommitResult::Done && !backup.empty()) {
        keptPath = folder_->pathOf(backup);
    }
    return result;
}

CommitResult ReplacingOutput::commitKeepingReplaced(std::string& keptPath) {
    keptPath.clear();
    std::string backup;
    const CommitResult result = commitWithBackup(targetName_, backupLockName(targetName_),
                                                 BackupAccess::AsReplaced, backup);
    if (result == CommitResult::Done && !backup.empty()) {
        keptPath = folder_->pathOf(backup);
    }
    return result;
}

CommitResult ReplacingOutput::commitWithBackup(const std::string& backupFileName,
                                               const std::string& lockName, BackupAccess access,
                                               std::string& backup) {
    // The folder's own clock, from the output as its last write left it, before it is given
    // the input's times (which some network file systems show as its change time too).
    const std::optional<std::int64_t> folderNow = lastChangeOf(handle_);
    if (!completeTemporary()) {
        discard();
        return CommitResult::WriteFailed;
    }
    // Another run's file moved in between this run's backup and its move would be lost.
    const FolderLock lock(*folder_, lockName, folderNow);
    if (!lock.acquired()) {
        noteFailure(lock.error(), lock.reason());
        discard();
        return lock.writeFailed() ? CommitResult::WriteFailed : CommitResult::ReplaceFailed;
    }
    if (!keepAsBackup(backupFileName, access, backup)) {
        noteFailure(lastSystemError());
        discard();
        return CommitResult::ReplaceFailed;
    }
    // A power cut must not find the target replaced and its backup's name not yet written.
    if (!backup.empty() && !syncFolder(*folder_)) {
        noteFailure(lastSystemError());
        removeFile(*folder_, backup);
        discard();
        return CommitResult::ReplaceFailed;
    }
    // A run that took the lock while this one was stopped may have put its own file in place:
    // the move would lose it. The backup stays, a copy of what the target held.
    if (!lock.stillHeld()) {
        noteFailure(0, "its lock file " + folder_->pathOf(lockName) +
                           " is no longer the one this run made (another run may have taken it "
                           "while this one was held up), so its output was not put in place");
        discard();
        return CommitResult::ReplaceFailed;
    }
    // An end here leaves the replaced file twice, under its name and as the backup.
    const CommitResult result = moveIntoPlace();
    if (result != CommitResult::Done && !backup.empty()) {
        // The target is still the file the backup was made of.
        removeFile(*folder_, backup);
    }
    return result;
}

}  // namespace vorandel::platform
