// Lower-case hexadecimal, the one form of every name and text the program writes in
// hexadecimal: temporary file names and the key file's digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorandel::platform {

inline constexpr std::string_view LOWER_HEX_DIGITS = "0123456789abcdef";

// Appends `count` bytes as two digits each, the high half first. Into room the caller may
// have reserved: nothing but the appended characters is copied.
inline void appendLowerHex(std::string& text, const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        text += LOWER_HEX_DIGITS[bytes[i] >> 4];
        text += LOWER_HEX_DIGITS[bytes[i] & 0xF];
    }
}

inline bool isLowerHexDigit(char character) {
    return LOWER_HEX_DIGITS.find(character) != std::string_view::npos;
}

}  // namespace vorandel::platform
