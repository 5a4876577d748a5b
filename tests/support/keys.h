// Keys as the tests make them: from 32 hexadecimal digits, as key files, as keyed contexts,
// and the ciphertexts that the reference cipher gives under them.
#pragma once

#include <filesystem>
#include <string>

#include "cipher/cipher_context.h"
#include "support/files.h"

namespace vorandel::test {

// The key most tests run under (tests/scripts/support/test_key.sh writes its key file too), and
// a second one for a key that is not the one a file was made under.
inline const std::string KEY_DIGITS = "8d116ece1738f7d93d9c172411e20b8f";
inline const std::string OTHER_KEY_DIGITS = "830e07bc1e398f1012bd4acefaecbd38";

// A key file as the program keeps one: readable and writable by its owner only.
void writeKeyFile(const std::filesystem::path& path, const Bytes& contents);

// The master key that 32 hexadecimal digits spell.
MasterKey keyFromDigits(const std::string& digits);

// A context whose subkeys are expanded from `key`.
CipherContext contextFor(const MasterKey& key);

// The key file that the key generator would write for these 32 digits.
Bytes keyFileFor(const std::string& digits);

// The 32 digits of a key file laid out as keyFileFor lays it out, as the program writes one.
std::string keyDigitsOf(const Bytes& keyFileText);

// Encrypts or decrypts whole blocks with the reference processBlock, one block at a time; no
// padding is added or removed, and a trailing part block is left as it is.
Bytes transformWithKey(const MasterKey& key, const Bytes& data, Direction direction);
Bytes transformWithSubkeys(const SubkeyTable& subkeys, Bytes data, Direction direction);

// The encrypted file for `plaintext` as the format lays it down: its full blocks, then the
// final block padded with 0x80 and zeros, each encrypted on its own.
Bytes encryptedFile(const MasterKey& key, const Bytes& plaintext);

}  // namespace vorandel::test
