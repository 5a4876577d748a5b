// Writes a fresh random key file, replacing the old one only once the new one is complete and
// keeping the old one as a numbered backup.
#include "key_file.h"
#include "platform/platform.h"
#include "run_without_key.h"

namespace vorandel {

namespace {

bool writeKeyFile(const std::string& text) {
    // A key that others could replace would be refused as soon as it is loaded: none is made.
    if (platform::othersMayReplaceFilesIn("")) {
        return false;
    }
    platform::ReplacingOutput output(KEY_FILE_NAME, platform::OWNER_ONLY);
    // The key replaced is kept: files encrypted under it stay readable.
    return output.isOpen() &&
           output.write(reinterpret_cast<const unsigned char*>(text.data()), text.size()) &&
           output.commitKeepingBackup(KEY_FILE_NAME) == platform::CommitResult::Done;
}

}  // namespace

void CipherContext::generateMasterKey() {
    std::array<unsigned char, KEY_BYTES> key{};
    const platform::WipedOnLeaving keyWiped(key.data(), key.size());
    const char* failure = nullptr;
    if (!platform::fillRandom(key.data(), key.size())) {
        failure = "Nemoguce generirati kljuc!!\n";
    } else {
        std::string text = formatKeyFile(key);
        const platform::WipedOnLeaving textWiped(text.data(), text.size());
        if (!writeKeyFile(text)) {
            failure = "Nemoguce stvoriti datoteku \"vorandel.maskerkey\" !!!\n";
        }
    }
    if (failure != nullptr) {
        platform::wipeSecret(key);
        endRunWithoutKey(failure);
    }
}

}  // namespace vorandel
