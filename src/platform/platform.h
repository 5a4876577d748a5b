// Everything that differs between operating systems: reading a file, writing an output that
// replaces its target only once it is complete and durable, the process's signals, and the
// secure random source.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_systems.h"
#include "random.h"
#include "secret_wipe.h"

namespace vorandel::platform {

// A file descriptor on POSIX, a HANDLE on Windows; both fit, and -1 means none.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle NO_HANDLE = -1;

// Who may read and write an output.
struct OutputAccess {
    // Readable and writable by the owner only: mode 0600 on POSIX, an access list that admits
    // the current user alone on Windows.
    bool ownerOnly;
    // Otherwise, on POSIX, these permission bits less the umask; Windows gives the folder's
    // usual permissions.
    std::uint32_t mode;
};

inline constexpr OutputAccess OWNER_ONLY{true, 0600};

// What a read, a write or a random fill, repeated until it is done, came to.
struct IoResult {
    std::size_t count;  // the bytes it moved
    bool failed;        // an error; for a read, as opposed to the end of the file
    int error = 0;      // then the system's error code: errno, or GetLastError on Windows
};

// Why a step failed, for the person watching: the path it was about, and the system's error
// code (errno on POSIX systems, GetLastError on Windows) or, where the system gave none, a
// short text of the program's own.
struct SystemError {
    std::string path;
    int code = 0;
    std::string text;

    bool known() const { return code != 0 || !text.empty(); }
};

// Writes "vorandel: <path>: <reason>" on standard error, the reason in the system's own words;
// nothing when the error is not known.
void writeSystemError(const SystemError& error);

// The system's error code of the call that failed last on this thread.
int lastSystemError();

// When a file was last read and last changed, as the system keeps them: nanoseconds since 1970
// on POSIX systems, 100-nanosecond ticks since 1601 on Windows.
struct FileTimes {
    std::uint64_t accessed = 0;
    std::uint64_t modified = 0;
    bool known = false;
};

// A regular file opened for reading in binary mode. Directories are refused; on Windows also
// devices, pipes and names that Win32 would open without their trailing dots and spaces.
class InputFile {
  public:
    explicit InputFile(const char* path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return handle_ != NO_HANDLE; }

    // Fills the buffer completely unless the file ends first or a read fails.
    IoResult read(unsigned char* buffer, std::size_t size);

    // The same from `offset` on, leaving the position that read() goes on from alone. Safe
    // to call from several threads at once.
    IoResult readAt(unsigned char* buffer, std::size_t size, std::uint64_t offset);

    // Makes read() go on from `offset`.
    bool seekTo(std::uint64_t offset);

    // The size of a regular file; nothing for anything else, such as a pipe, that can only
    // be read from start to end.
    std::optional<std::uint64_t> size() const;

    // True when `path` names this very file, through a link or another spelling included:
    // also the same name in the same folder with only the letter case changed, unless the
    // folder is shown to tell such names apart.
    bool isSameFileAs(const char* path) const;

    // The access an output made from this file gets: its permission bits, no wider for anyone
    // than its access list, so that what was private stays private.
    OutputAccess outputAccess() const;

    // Why the file could not be opened.
    SystemError openFailure() const { return {path_, openError_, {}}; }

    // The file's times now, before the run has read it.
    FileTimes times() const;

    // The path the file was opened by, and the open file itself.
    const std::string& path() const { return path_; }
    NativeHandle handle() const { return handle_; }

  private:
    std::string path_;
    NativeHandle handle_ = NO_HANDLE;
    int openError_ = 0;
};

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
    // The temporary file synced and closed, and no write-back error met before
    // (replacing_output.cpp).
    bool completeTemporary();
    // Gives the temporary file the kept times, syncs it and closes it, keeping it held
    // (finishedHold_) as a live run's file: each side its own way.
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

    // The target's folder, held open while the output is made (replace_steps.h).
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

// Makes every signal whose default action ends the process (Ctrl+C and its kin on Windows)
// remove the temporary files of the outputs still being written before it ends the process
// as it would have anyway. A signal that the process was started to ignore stays ignored.
// Called once, at the start of the program.
void removeTemporaryFilesOnInterrupt();

// Makes the process's memory, which holds the key, stay out of core files and crash dumps;
// best effort. On POSIX systems the process is no longer dumpable and its core size limit is
// 0; on Windows the system's crash reporter takes no dump of it. Called once, at the start of
// the program, before the key is read.
void keepSecretsOutOfCrashDumps();

// Ignores SIGPIPE and SIGXFSZ, so that a closed standard output or a file-size limit makes a
// write fail, to be reported, instead of ending the run. Nothing to do on Windows, where a
// failed write only fails. Called once, at the start of the program.
void ignoreSignalsOfFailedWrites();

// Each thread that may run the interrupt cleanup holds one of these while it runs: the cleanup
// then has a stack of its own even when the thread's stack is used up or very small.
class SignalStack {
  public:
    SignalStack();
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

  private:
    void* memory_ = nullptr;
};

// Tells the interrupt cleanup how many characters of progress line stand on the terminal
// now, so that a signal that ends the run erases them as the end of the run would.
void noteProgressWidth(std::size_t width);

enum class SmallFileStatus {
    Read,
    Missing,     // there is no file of that name
    NotRegular,  // a directory, a device, a named pipe or the like
    Unreadable,  // it exists but cannot be opened or read
};

// Who besides the owner may change or read a file, by its permission bits or by the users and
// groups its access list names (as the list's mask leaves them). Group permissions count only
// where the group has a member other than the file's owner, so a private group of one is no
// one else; nor is the owner named in the list, this user or root.
enum class FileExposure {
    Private,
    ReadableByOthers,
    // Someone else may have chosen its contents: someone else may write it; it belongs to
    // another user than the one running the program (and not to root); or it is a link that
    // another user made.
    ControlledByOthers,
};

struct SmallFile {
    SmallFileStatus status;
    std::string bytes;  // the first bytes of the file, at most the bound asked for
    FileExposure exposure;
    // False on a file system that does not store permissions (FAT, exFAT), where no chmod
    // can change who may read the file.
    bool permissionsKept;
    int error;  // the system's error code when the file could not be read, else 0
    // A folder that another user may write, by its bits or its list, and that holds the file or
    // the file a link under its name leads to (unless it is sticky and the file is this
    // user's): someone else may then have put the file there. Its path, whole where the system
    // gives it; empty when there is none.
    std::string openFolder = {};
};

// Reads at most `maxBytes` from the start of a regular file, without blocking on a named pipe
// or a device on the way. Windows files get their access from their access list and are
// reported as private.
SmallFile readSmallFile(const char* path, std::size_t maxBytes);

// How much more memory this process may take before a limit stops it: the room left under
// its memory cgroup, under its address-space limit, and in the machine's memory, whichever
// is least.
std::uint64_t availableMemoryBytes();

// A buffer for bulk data copied to and from files: on Linux in huge pages where the system
// gives them for the asking, which makes those copies cheaper. Null when memory is short.
struct BulkBufferRelease {
    void operator()(unsigned char* bytes) const { std::free(bytes); }
};
using BulkBuffer = std::unique_ptr<unsigned char[], BulkBufferRelease>;
BulkBuffer allocateBulkBuffer(std::size_t size);

// How many processors this process may run on: fewer than the machine has when it is
// confined to some of them. At least 1.
unsigned usableProcessorCount();

#if defined(_WIN32)
// The arguments of wmain as UTF-8 text, element 0 the program's name, ended by a null. A lone
// UTF-16 surrogate, which has no UTF-8 form, is kept as the three bytes of its code point, a text
// that every file call refuses and every message shows as U+FFFD.
class Utf8Arguments {
  public:
    Utf8Arguments(int count, wchar_t** arguments);
    const char* const* data() const { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<const char*> pointers_;
};

#endif

// Writes one message to standard output. On a Windows console it goes whole as UTF-16, so
// that every letter of a file name shows and the console's code page stays as it was; to a
// file or a pipe, and on every POSIX system, the UTF-8 bytes go unchanged. False when the
// message could not be written whole (a full disk, a closed output).
bool writeMessage(std::string_view text);

// Whether standard error is a terminal (a console on Windows), where a person may watch.
bool standardErrorIsTerminal();

// Writes `text` to standard error, for the person watching: on a Windows console whole as UTF-16,
// as writeMessage writes a message. The system's reasons and the notices go out this way.
void writeToStandardError(std::string_view text);

// Writes `text` to standard error as it is, for the person watching.
void writeProgress(std::string_view text);

}  // namespace vorandel::platform
