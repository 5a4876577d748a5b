// Writes a fresh random key file, replacing the old one only once the new one is complete and
// keeping the old one as a numbered backup.
#include "key_file.h"
#include "platform/platform.h"
#include "run_without_key.h"

namespace vorandel {

namespace {

bool writeKeyFile(const std::string& text) {
    platform::ReplacingOutput output(KEY_FILE_NAME, platform::OWNER_ONLY);
    // The key replaced is kept: files encrypted under it stay readable.
    return output.isOpen() &&
           output.write(reinterpret_cast<const unsigned char*>(text.data()), text.size()) &&
           output.commitKeepingBackup() == platform::CommitResult::Done;
}

}  // namespace

void CipherContext::generateMasterKey() {
    std::array<unsigned char, KEY_BYTES> key{};
    if (!platform::fillRandom(key.data(), key.size())) {
        endRunWithoutKey("Nemoguce generirati kljuc!!\n");
    }
    if (!writeKeyFile(formatKeyFile(key))) {
        endRunWithoutKey("Nemoguce stvoriti datoteku \"vorandel.maskerkey\" !!!\n");
    }
}

}  // namespace vorandel
