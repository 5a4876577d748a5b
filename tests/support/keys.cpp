/*
 * Digits become a master key through parseKeyFile, and that key then goes two ways: into a
 * CipherContext with its subkeys expanded, or through the reference cipher to give ciphertexts.
 * The key file helpers go back from key words to text with formatKeyFile.
 */
#include "support/keys.h"

#include <array>
#include <filesystem>
#include <stdexcept>

#include "cipher/block_bytes.h"
#include "keystore/key_file.h"
#include "reference.h"

namespace vorandel::test {

void writeKeyFile(const std::filesystem::path& path, const Bytes& contents) {
    writeFile(path, contents);
    // Replaces the whole mode, so the file ends as 0600 whatever the umask gave it.
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

MasterKey keyFromDigits(const std::string& digits) {
    MasterKey key{};
    if (!parseKeyFile("\n" + digits, key)) {
        throw std::invalid_argument("not 32 hexadecimal digits: " + digits);
    }
    return key;
}

CipherContext contextFor(const MasterKey& key) {
    CipherContext context{};
    context.masterKey = key;
    context.expandKey();
    return context;
}

Bytes keyFileFor(const std::string& digits) {
    const MasterKey key = keyFromDigits(digits);
    std::array<unsigned char, KEY_BYTES> bytes{};
    for (std::size_t i = 0; i < KEY_BYTES; ++i) {
        // Each key word gives its highest byte first: byte 5 is key[1] shifted right by 16.
        bytes[i] = static_cast<unsigned char>(key[i / 4] >> (24 - 8 * (i % 4)));
    }
    return formatKeyFile(bytes);
}

std::string keyDigitsOf(const Bytes& keyFileText) {
    const std::string zeros(32, '0');
    // A key file of zeros shows where the digits begin, so the layout is not repeated here; a text
    // shorter than that offset makes substr throw.
    return keyFileText.substr(keyFileFor(zeros).find(zeros), zeros.size());
}

Bytes transformWithKey(const MasterKey& key, const Bytes& data, Direction direction) {
    return transformWithSubkeys(reference::expandedKey(key), data, direction);
}

Bytes transformWithSubkeys(const SubkeyTable& subkeys, Bytes data, Direction direction) {
    reference::processBlocks(subkeys, reinterpret_cast<unsigned char*>(data.data()), data.size(),
                             direction);
    return data;
}

Bytes encryptedFile(const MasterKey& key, const Bytes& plaintext) {
    return reference::encryptedFile(reference::expandedKey(key), plaintext);
}

}  // namespace vorandel::test
