#include "key_file.h"

#include <cstdlib>

namespace vorandel {

namespace {
constexpr char BEGIN_LINE[] = "-------BEGIN VORANDEL KEY-------\r\n";
constexpr char END_LINE[] = "--------END VORANDEL KEY--------\r\n";
constexpr char LOWER_HEX_DIGITS[] = "0123456789abcdef";
}  // namespace

std::string formatKeyFile(const std::array<unsigned char, KEY_BYTES>& key) {
    std::string text = BEGIN_LINE;
    for (unsigned char byte : key) {
        text += LOWER_HEX_DIGITS[byte >> 4];
        text += LOWER_HEX_DIGITS[byte & 0xF];
    }
    // CR LF written as bytes, so the file is the same on every platform.
    text += "\r\n";
    text += END_LINE;
    return text;
}

int hexDigitValue(int character) {
    if (character >= '0' && character <= '9') {
        return character - '0';
    }
    if (character >= 'a' && character <= 'f') {
        return character - 'a' + 10;
    }
    if (character >= 'A' && character <= 'F') {
        return character - 'A' + 10;
    }
    return -1;
}

bool isKeySpace(int character) {
    switch (character) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return true;
        default:
            return false;
    }
}

std::optional<MasterKey> parseKeyFile(std::string_view text) {
    std::size_t next = 0;
    return readKeyText(
        [&] { return next < text.size() ? static_cast<unsigned char>(text[next++]) : EOF; });
}

void endRunWithoutKey(const char* message) {
    std::fputs(message, stdout);
    std::exit(1);
}

}  // namespace vorandel
