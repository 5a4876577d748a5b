// Replacing an output safely: ReplacingOutput writes it to a temporary file in the target's
// folder and puts it in the target's place only once it is complete and durable, keeping a
// backup of what it replaces where asked. It makes no system call of its own: each side of
// the platform layer takes the steps beneath it (platform/output_steps.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vorandel::platform {

class OutputFolder;
enum class BackupAccess;

enum class CommitResult {
    Done,
    WriteFailed,    // flushing, syncing or closing the temporary file failed, or it was removed
                    // (another run took it for a leftover) before it took the target's name
    ReplaceFailed,  // the temporary file could not be moved over the target, or the file it
                    // replaces could not be kept
};

// An output written to a new temporary file in the target's own directory. Only commit()
// puts it in the target's place, after it is synced and closed; until then, and whenever
// anything fails, a file already standing under the target name is left as it was, and the
// temporary file is removed when the object goes away. The temporary file has its final
// permissions from the moment it is created.
class ReplacingOutput {
  public:
    // `source`, where the output is made from a file, is that file: when the target lies in
    // the source's own folder, by the path's folder part, the output is made only if the
    // folder it holds is the one the source was opened in, and not one that was swapped in
    // for it, as a link, in the moment between opening the one and the other.
    ReplacingOutput(const char* target, OutputAccess access, const InputFile* source = nullptr);
    ~ReplacingOutput();
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;

    // False when the temporary file could not be created or the target is a directory.
    bool isOpen() const { return handle_ != NO_HANDLE; }

    bool write(const unsigned char* data, std::size_t size);

    // Writes at `offset`, leaving the position that write() goes on from alone. Safe to
    // call from several threads at once.
    bool writeAt(const unsigned char* data, std::size_t size, std::uint64_t offset);

    // Makes write() go on from `offset`.
    bool seekTo(std::uint64_t offset);

    // Asks the system to start writing these bytes to the disk now, without waiting, so
    // that the sync in commit() finds less left to do. Where the system reports that writing
    // them back failed, commit() fails with its reason, as it would for any write-back error
    // met before it: the system reports such an error to an open file only once, so that the
    // sync in commit() may no longer see it. Nothing to do on Windows.
    void startWriteback(std::uint64_t offset, std::size_t size);

    // Waits until these bytes, whose writeback startWriteback began, are on the disk, and lets
    // the system drop them from its cache, so that the output takes no more of the memory
    // than the ranges still on their way; a write-back error fails commit() as above. Where
    // the system has no way to wait for a range, nothing happens.
    void settleWriteback(std::uint64_t offset, std::size_t size);

    // Waits until what has been written so far is on the disk, as commit() will; safe to call
    // from another thread while the writes go on, so that the disk empties its cache beside
    // the work instead of after it. False when that failed, and then commit() fails too, as
    // above. Nothing to do on Windows.
    bool syncWritten();

    CommitResult commit();

    // Like commit(), but a file already standing under the target name is first kept as a
    // numbered backup in the target's folder, `backupFileName.~N~`, N one more than the
    // highest number in use; the backup is owner-only, and its name is on the disk before the
    // target's name goes to the new file. Runs of this program that do this in the same folder
    // at the same time take turns, so every file replaced is kept once. The target name holds
    // a complete file at every moment. `keptPath` is the backup's path, empty when nothing was
    // kept.
    CommitResult commitKeepingBackup(const std::string& backupFileName, std::string& keptPath);

    // Like commit(), but a regular file standing under the target name that holds other bytes
    // than the output is first kept as the target's own next numbered backup, `target.~N~`, by
    // the rules of commitKeepingBackup, except that the backup keeps the owner and permissions
    // the file had. A file of the same bytes is replaced, and so is a link, which leaves the
    // file it leads to as it was. `keptPath` is the backup's path, empty when nothing was kept.
    CommitResult commitKeepingReplaced(std::string& keptPath);

    // Why the output could not be made or put in place, the first step that failed.
    SystemError failure() const;

    // Gives the output these times when it is complete, before it takes the target's place,
    // as file-to-file compressors give their outputs their inputs' times. Times that cannot be
    // set are no failure.
    void keepTimes(const FileTimes& times) { times_ = times; }

  private:
    // Keeps the system's error of the step that failed, the first one only.
    void noteFailure(int code, const std::string& text = {});
    // Keeps the system's error of a write-back error met before the commit, the first one
    // only; nothing for 0. Safe from any thread.
    void noteWritebackError(int code);
    // The temporary file synced and closed, and no write-back error met before.
    bool completeTemporary();
    // Gives the temporary file the kept times, syncs it and closes it, keeping it held
    // (finishedHold_) as a live run's file.
    bool syncAndCloseTemporary();
    // commitKeepingBackup and commitKeepingReplaced: runs that keep backups of one name take
    // turns through the lock file `lockName`; `backup` is the name of the one kept, if any.
    CommitResult commitWithBackup(const std::string& backupFileName, const std::string& lockName,
                                  BackupAccess access, std::string& backup);
    bool keepAsBackup(const std::string& backupFileName, BackupAccess access, std::string& backup);
    CommitResult moveIntoPlace();
    void discard();
    void forgetTemporary();
    void releaseFinishedHold();

    // The target's folder, held open while the output is made (platform/output_steps.h).
    std::unique_ptr<OutputFolder> folder_;
    std::string targetPath_;     // the target as it was given
    std::string targetName_;     // the target's file name inside folder_
    std::string temporaryName_;  // likewise; empty once the file is gone or in place
    NativeHandle handle_ = NO_HANDLE;
    // Keeps the complete temporary file held, once handle_ is closed, until it is in place or
    // removed: another run's sweep of stale temporary files passes over a held file, and the
    // file already has its input's old times.
    NativeHandle finishedHold_ = NO_HANDLE;
    int signalSlot_ = -1;  // where the signal handler finds the temporary file's name
    // The first write-back error that startWriteback, settleWriteback or syncWritten met, 0
    // while there is none: the writer and the early-sync thread note it, commit() reads it.
    std::atomic<int> writebackError_{0};
    FileTimes times_;
    int error_ = 0;
    std::string errorText_;
};

}  // namespace vorandel::platform
