// The key file: three CR LF lines (an armour line, 32 lower-case hexadecimal digits, an
// armour line), 102 bytes in all. The reader is more tolerant than the writer: any first
// line ended by LF, then 32 hexadecimal digits of either case, white space allowed before
// each; nothing after the 32nd digit is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cipher/cipher_context.h"

namespace vorandel {

inline constexpr char KEY_FILE_NAME[] = "vorandel.masterkey";
inline constexpr std::size_t KEY_BYTES = 16;
inline constexpr std::size_t KEY_DIGITS = 2 * KEY_BYTES;
inline constexpr std::size_t KEY_FILE_BYTES = 102;

// The file for a key whose 16 bytes, most significant first, are `key`: each byte gives two
// digits, its high half first.
std::string formatKeyFile(const std::array<unsigned char, KEY_BYTES>& key);

// The value of a hexadecimal digit of either case, or -1.
int hexDigitValue(int character);

// Space, tab, LF, vertical tab, form feed and CR: what may stand before each digit.
bool isKeySpace(int character);

// Reads a key through `nextCharacter`, which returns the next byte as an unsigned char
// value, or EOF at the end. Nothing when the first line has no LF or 32 digits cannot be
// read after it.
template <class NextCharacter>
std::optional<MasterKey> readKeyText(NextCharacter nextCharacter) {
    for (int character = 0; character != '\n';) {
        character = nextCharacter();
        if (character == EOF) {
            return std::nullopt;
        }
    }
    MasterKey key{};
    for (std::uint32_t& word : key) {
        for (int digit = 0; digit < 8; ++digit) {
            int character = nextCharacter();
            while (isKeySpace(character)) {
                character = nextCharacter();
            }
            const int value = hexDigitValue(character);
            if (value < 0) {
                return std::nullopt;
            }
            word = word << 4 | static_cast<std::uint32_t>(value);
        }
    }
    return key;
}

// The same over the bytes of a key file.
std::optional<MasterKey> parseKeyFile(std::string_view text);

// Prints `message` and ends the process with status 1; used when the run cannot go on
// without a key.
[[noreturn]] void endRunWithoutKey(const char* message);

}  // namespace vorandel
