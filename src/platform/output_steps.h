// The steps of making an output and replacing a target with it that each side of the platform
// layer takes its own way (posix/output_steps.cpp, windows/output_steps.cpp); ReplacingOutput
// and its backups (src/output/) put them together, once for both. Every step names its file by
// a name inside the output's folder, or by the open file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace vorandel::platform {

// The folder an output, its temporary file and its backups are made in. On POSIX systems it
// is held open and every step names its files relative to it, so that a path that fits the
// target fits its temporary file too, and a folder that is renamed or swapped for a link
// during the run cannot send the output anywhere else. On Windows it is the folder's path.
class OutputFolder {
  public:
    // `directory` is a path's folder part (directoryOf): empty for the current folder.
    explicit OutputFolder(std::string directory);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    bool isOpen() const;
    // The open folder on POSIX systems; NO_HANDLE on Windows.
    NativeHandle handle() const { return handle_; }
    // The path of `name` in this folder, as the system's calls would take it from here.
    std::string pathOf(const std::string& name) const { return directory_ + name; }

  private:
    std::string directory_;
    NativeHandle handle_ = NO_HANDLE;
};

// Whether `folder`, which holds the target `targetPath`, is the folder `input` was opened in,
// where the two paths name the same folder: the input is the file its name there stands for,
// or a link of this user's (or root's) there leads to it. Always so where the folder is held
// by its path (Windows) and where the paths name different folders; false when a folder was
// swapped for another.
bool holdsInput(const OutputFolder& folder, const std::string& targetPath, const InputFile& input);

enum class Presence { Absent, Present, Unknown };

// Whether anything stands under `name`; Unknown when that cannot be found out.
Presence presenceOf(const OutputFolder& folder, const std::string& name);

// Whether `name` is a regular file itself, not a link to one, nor a folder, a device or a pipe.
bool isRegularFile(const OutputFolder& folder, const std::string& name);

// Gone: the file to be given the new name is not there, though a look a moment before found it
// (a network file system's cache shows a file that another machine removed).
enum class NewName { Made, Taken, Gone, Failed };

// Who may read and change a backup: a key's backup its owner alone, a data file's backup
// whoever could read and change the file it keeps.
enum class BackupAccess { OwnerOnly, AsReplaced };

// Gives the regular file `name` the second name `newName`, which must be free, where the file
// system has hard links, so that no byte of it is read. For an owner-only backup the file must
// be this user's, and is then made owner-only; a backup as the file was shares the file's owner
// and permissions as they are. Failed where that cannot be done; Gone where the file is not
// there.
NewName linkAs(const OutputFolder& folder, const std::string& name, const std::string& newName,
               BackupAccess access);

// The regular file `name` opened for reading, to be copied; NO_HANDLE for anything else, the
// system's error then saying why.
NativeHandle openToCopy(const OutputFolder& folder, const std::string& name);

// Whether the system's error `error` (lastSystemError) says that no file has the name.
bool meansNotThere(int error);

// The size of the open regular file; nothing where the system cannot say.
std::optional<std::uint64_t> sizeOf(NativeHandle handle);

// Gives `copy`, just made, the owner and permissions of the file open as `original`, where this
// user may give them; where the owner cannot be kept, the copy is left to its owner alone, so
// that it is never open to people the file was not. Nothing on Windows, where a copy, as every
// output there, gets the folder's usual permissions.
void giveOwnerAndModeOf(NativeHandle copy, NativeHandle original);

// One read of up to `size` bytes, repeated when a signal interrupts it: 0 bytes at the end.
IoResult readSome(NativeHandle handle, unsigned char* buffer, std::size_t size);

// Writes all `size` bytes at the file's position, however many calls that takes; a count short
// of `size`, with the system's error, where a call fails.
IoResult writeAll(NativeHandle handle, const unsigned char* data, std::size_t size);

// The same at `offset`, leaving the file's position alone. Safe to call from several threads
// at once.
IoResult writeAllAt(NativeHandle handle, const unsigned char* data, std::size_t size,
                    std::uint64_t offset);

// Makes the next writeAll go on from `offset`.
bool seekTo(NativeHandle handle, std::uint64_t offset);

// What a sync makes durable: the whole file, or its data and what it takes to read them back
// (its size), without the times that a whole sync also writes.
enum class SyncScope { Whole, DataOnly };

// Waits until what was written to the open file is on the disk, past the disk's own cache
// where the system can be asked for that. False when that failed, lastSystemError then saying
// why. Every sync of a file, and of a folder's names (syncFolder), goes through here.
bool syncFile(NativeHandle handle, SyncScope scope = SyncScope::Whole);

// The writeback of an output made early, beside the writes, so that the sync of its commit
// finds less left to do. Each returns the system's error code when it found that writing the
// file back failed, and 0 otherwise: also where the system has no such call (Windows writes a
// file's cached pages back on its own schedule).

// Asks the system to start writing these bytes of the file to the disk, without waiting.
int startWritingBack(NativeHandle handle, std::uint64_t offset, std::size_t size);

// Waits until these bytes of the file are written to the disk, and drops them from the cache.
int settleWritingBack(NativeHandle handle, std::uint64_t offset, std::size_t size);

// Waits until the file's data, and what it takes to read it back, is on the disk.
int syncWrittenData(NativeHandle handle);

// Gives the open file these times of last access and last change.
void setTimes(NativeHandle handle, const FileTimes& times);

// Takes the mark of its maker (createArmedFile) off the complete temporary file, before it is
// synced, so that the output never bears it. Nothing on Windows, where none is made.
void removeMakerMark(NativeHandle handle);

// A second handle of the complete temporary file `name`, open as `handle`, that keeps it held
// as a live run's file once `handle` is closed, until it is in place or removed: another run's
// sweep of stale temporary files passes over a held file. NO_HANDLE where none can be had;
// closeFile lets it go.
NativeHandle holdFinished(const OutputFolder& folder, const std::string& name, NativeHandle handle);

// False when closing reported an error, such as a write that could not be completed.
bool closeFile(NativeHandle handle);

void removeFile(const OutputFolder& folder, const std::string& name);

// Whether the system takes `name` as it is given: not so on Windows for a name that ends in a
// dot or a space, which Win32 takes off, so that the name would reach another file.
bool keepsNameAsGiven(const std::string& name);

// Whether `name` stands where no rename may put a file: a directory, or on Windows a file
// marked read-only, the protection its owner chose, or a name that Win32 takes for a device.
bool cannotBeReplaced(const OutputFolder& folder, const std::string& name);

// `access` less every permission bit that the regular file standing under `name` lacks, so
// that a replacement is never readable by more people than the file it replaces. Owner-only
// access, and access on Windows, stay as they are.
OutputAccess narrowedToReplaced(const OutputFolder& folder, const std::string& name,
                                OutputAccess access);

// A new file under `name`, made only if no file of that name exists, with `access` from the
// moment it exists (owner-only only where the file system can hold that), and armed for
// removal on an interrupt through `signalSlot`; while it is open, its maker holds it, so that
// no other run takes it for a file left behind. NO_HANDLE when it cannot be made; `nameTaken`
// then tells whether a file of that name was in the way.
NativeHandle createArmedFile(const OutputFolder& folder, const std::string& name,
                             const OutputAccess& access, int& signalSlot, bool& nameTaken);

// The temporary file of `signalSlot` is no longer removed on an interrupt.
void disarm(int signalSlot);

// Makes the names given in the folder durable, where the system needs that asked for.
bool syncFolder(const OutputFolder& folder);

// What became of moving a temporary file over its target.
enum class Moved {
    Done,
    // The temporary file is gone: another run removed it, taking it for one that a run left
    // behind. The output is lost, not the input.
    TemporaryGone,
    Failed,  // lastSystemError says why
};

// Renames `name` over `target` in the folder, and disarms the file's `signalSlot` (setting it
// to -1) once the rename is done, on Windows as one step for the interrupt handler. On
// Windows the new file takes over the hidden and system marks of the one it replaces, a
// read-only target is refused, and a target that another program holds open is tried again
// for a while.
Moved moveOver(const OutputFolder& folder, const std::string& name, const std::string& target,
               int& signalSlot);

// Makes a rename that moveOver did durable, where the rename itself was not: the folder is
// synced on POSIX systems, and a failure is not reported, since the data was synced before
// the rename. Nothing on Windows, where the move writes through.
void makeMoveDurable(const OutputFolder& folder);

// The names of the folder's entries; empty when it cannot be listed.
std::vector<std::string> namesIn(const OutputFolder& folder);

// Removes the temporary files (temporary_name.h) that runs of this user which ended without
// cleaning up, killed or cut off by a power failure, left in the folder: only files of this
// user, of exactly that name, that no live run holds, and on POSIX systems only those whose
// maker has certainly ended or that nothing has changed for a day. `made` is this run's own
// temporary file `madeName`, just made in the folder: its times tell the folder's now as the
// folder's own clock (a file server's, on a shared folder) gives it, by which the other files'
// age is judged.
void removeStaleTemporaries(const OutputFolder& folder, NativeHandle made,
                            const std::string& madeName);

// When the open file was last changed, in seconds since 1970 by the clock of the file system
// that holds it: the later of its modification and change times. Read off a file this run has
// just written, it is the folder's own "now", which on a network file system the server keeps,
// not this machine. Nothing where the system cannot say, and on Windows, whose lock needs no
// clock.
std::optional<std::int64_t> lastChangeOf(NativeHandle handle);

}  // namespace vorandel::platform
