// ReplacingOutput over the steps that each side of the platform layer takes its own way: the
// temporary file, its writes, the durable commit and the backup of what it replaces, the same
// on every system.
#include "replacing_output.h"

#include <string>
#include <vector>

#include "backups.h"
#include "platform/folder_lock.h"
#include "platform/output_steps.h"
#include "platform/paths.h"
#include "platform/temporary_name.h"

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

bool ReplacingOutput::write(const unsigned char* data, std::size_t size) {
    const IoResult written = writeAll(handle_, data, size);
    noteFailure(written.error);
    return !written.failed && written.count == size;
}

bool ReplacingOutput::writeAt(const unsigned char* data, std::size_t size, std::uint64_t offset) {
    const IoResult written = writeAllAt(handle_, data, size, offset);
    noteFailure(written.error);
    return !written.failed && written.count == size;
}

bool ReplacingOutput::seekTo(std::uint64_t offset) {
    return platform::seekTo(handle_, offset);
}

void ReplacingOutput::startWriteback(std::uint64_t offset, std::size_t size) {
    noteWritebackError(startWritingBack(handle_, offset, size));
}

void ReplacingOutput::settleWriteback(std::uint64_t offset, std::size_t size) {
    noteWritebackError(settleWritingBack(handle_, offset, size));
}

bool ReplacingOutput::syncWritten() {
    const int error = syncWrittenData(handle_);
    noteWritebackError(error);
    return error == 0;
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

bool ReplacingOutput::syncAndCloseTemporary() {
    // The mark of its maker is the temporary file's alone, and goes before the file is synced,
    // so that the output never bears it.
    removeMakerMark(handle_);
    if (times_.known) {
        setTimes(handle_, times_);
    }
    const bool synced = syncFile(handle_);
    if (!synced) {
        noteFailure(lastSystemError());
    }
    // The close below still reports what the system reports on a close.
    finishedHold_ = holdFinished(*folder_, temporaryName_, handle_);
    const bool closed = closeFile(handle_);
    if (!closed) {
        noteFailure(lastSystemError());
    }
    handle_ = NO_HANDLE;
    return synced && closed;
}

CommitResult ReplacingOutput::moveIntoPlace() {
    switch (moveOver(*folder_, temporaryName_, targetName_, signalSlot_)) {
        case Moved::Done:
            break;
        case Moved::TemporaryGone:
            // Running again makes the output.
            noteFailure(0, "its temporary file " + folder_->pathOf(temporaryName_) +
                               " was removed before it took the output's name (another run may "
                               "have taken it for a leftover); run it again");
            discard();
            return CommitResult::WriteFailed;
        case Moved::Failed:
            noteFailure(lastSystemError());
            discard();
            return CommitResult::ReplaceFailed;
    }
    forgetTemporary();
    makeMoveDurable(*folder_);
    return CommitResult::Done;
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
