// The reference form of the cipher, run for whoever checks or times a faster path against
// it: the tests, the benchmarks and the fuzz targets. CipherContext::processBlock, one block at
// a time, through the record's own fields; nothing here depends on a test framework.
#pragma once

#include <cstddef>
#include <string>

#include "cipher/cipher_context.h"

namespace vorandel::reference {

// The subkeys that the key schedule expands `key` into.
SubkeyTable expandedKey(const MasterKey& key);

// Every whole 16-byte block of the `size` bytes at `bytes` through processBlock, in place; a
// trailing part block is left as it is.
void processBlocks(const SubkeyTable& subkeys, unsigned char* bytes, std::size_t size,
                   Direction direction);

// The encrypted file for `plaintext` as the format lays it down: its full blocks, then the
// final block padded with 0x80 and zeros, each encrypted on its own.
std::string encryptedFile(const SubkeyTable& subkeys, const std::string& plaintext);

}  // namespace vorandel::reference
