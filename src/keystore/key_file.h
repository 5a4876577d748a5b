// The key store, what src/keystore/ offers: the key file "vorandel.masterkey" and its format,
// and (as operations of CipherContext, declared in cipher/cipher_context.h) loadMasterKey and
// generateMasterKey.
//
// The key file is three CR LF lines (an armour line, 32 lower-case hexadecimal digits, an
// armour line), 102 bytes in all. The reader is more tolerant than the writer: any first line
// ended by LF, then 32 hexadecimal digits of either case, white space allowed before each;
// nothing after the 32nd digit is read.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "cipher/cipher_context.h"

namespace vorandel {

inline constexpr char KEY_FILE_NAME[] = "vorandel.masterkey";
inline constexpr std::size_t KEY_BYTES = 16;
inline constexpr std::size_t KEY_FILE_BYTES = 102;

// The file for a key whose 16 bytes, most significant first, are `key`: each byte gives two
// digits, its high half first.
std::string formatKeyFile(const std::array<unsigned char, KEY_BYTES>& key);

// Reads into `key` the key that the bytes of a key file hold, in place, so that the key has no
// copy to be wiped but the one it is read into. False when the first line has no LF or 32
// digits cannot be read after it; `key` then holds whatever digits came before that.
bool parseKeyFile(std::string_view text, MasterKey& key);

// Whether a file named `fileName` is a key file of this program: "vorandel.masterkey" or one of
// its numbered backups, in any letter case, as a file system that ignores case would take them.
bool isKeyFileName(std::string_view fileName);

}  // namespace vorandel
