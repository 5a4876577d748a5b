// Writes a fresh random key file, replacing the old one only once the new one is complete.
#include "key_file.h"
#include "platform/platform.h"

namespace vorandel {

namespace {

bool writeKeyFile(const std::string& text) {
    platform::ReplacingOutput output(KEY_FILE_NAME, platform::FileAccess::OwnerOnly);
    return output.isOpen() &&
           output.write(reinterpret_cast<const unsigned char*>(text.data()), text.size()) &&
           output.commit() == platform::CommitResult::Done;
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
