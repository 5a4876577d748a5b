// The commits of ReplacingOutput, the same on every system over the steps each side takes
// its own way.
#include "platform.h"
#include "replace_steps.h"

namespace vorandel::platform {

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
