// Writes a fresh random key file, replacing the old one only once the new one is complete and
// keeping the old one as a numbered backup.
#include "key_file.h"
#include "output/replacing_output.h"
#include "platform/messages.h"
#include "platform/notices.h"
#include "platform/platform.h"
#include "run_without_key.h"

namespace vorandel {

namespace {

// Why the key could not be written; nothing when it was, and then `backup` is the backup that
// keeps the file it replaced, empty where there was none.
platform::SystemError writeKeyFile(const std::string& text, std::string& backup) {
    // A key that others could replace would be refused as soon as it is loaded: none is made.
    if (platform::othersMayReplaceFilesIn("")) {
        return {".", 0, "other users may replace the files in this folder"};
    }
    platform::ReplacingOutput output(KEY_FILE_NAME, platform::OWNER_ONLY);
    // The key replaced is kept: files encrypted under it stay readable.
    if (output.isOpen() &&
        output.write(reinterpret_cast<const unsigned char*>(text.data()), text.size()) &&
        output.commitKeepingBackup(KEY_FILE_NAME, backup) == platform::CommitResult::Done) {
        return {};
    }
    const platform::SystemError failure = output.failure();
    // A failure the system gave no reason for is still a failure.
    return failure.known() ? failure : platform::SystemError{KEY_FILE_NAME, 0, "not written"};
}

}  // namespace

void CipherContext::generateMasterKey() {
    std::array<unsigned char, KEY_BYTES> key{};
    const platform::WipedOnLeaving keyWiped(key.data(), key.size());
    const char* failure = nullptr;
    platform::SystemError reason;
    if (!platform::fillRandom(key.data(), key.size())) {
        failure = messages::NO_RANDOM;
        reason = {"random source", platform::lastSystemError(), {}};
    } else {
        std::string text = formatKeyFile(key);
        const platform::WipedOnLeaving textWiped(text.data(), text.size());
        std::string backup;
        reason = writeKeyFile(text, backup);
        if (reason.known()) {
            failure = messages::KEY_NOT_CREATED;
        } else {
            // Said at once: the run may still fail on its input, and the key stays new.
            platform::writeNotice(notices::madeNewKey(backup));
        }
    }
    if (failure != nullptr) {
        platform::wipeSecret(key);
        endRunWithoutKey(failure, reason);
    }
}

}  // namespace vorandel
