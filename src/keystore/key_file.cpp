#include "key_file.h"

#include <algorithm>
#include <cctype>

#include "platform/hex_text.h"

namespace vorandel {

namespace {

constexpr char BEGIN_LINE[] = "-------BEGIN VORANDEL KEY-------\r\n";
constexpr char END_LINE[] = "--------END VORANDEL KEY--------\r\n";
constexpr int DIGITS_PER_WORD = 8;
constexpr int END_OF_TEXT = -1;

// formatKeyFile reserves this much at once, so that the text never outgrows its buffer.
static_assert(sizeof BEGIN_LINE - 1 + 2 * KEY_BYTES + 2 + sizeof END_LINE - 1 == KEY_FILE_BYTES,
              "the key file's lines must add up to KEY_FILE_BYTES");

// The value of a hexadecimal digit of either case, or -1.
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

// Space, tab, LF, vertical tab, form feed and CR: what may stand before each digit.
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

}  // namespace

std::string formatKeyFile(const std::array<unsigned char, KEY_BYTES>& key) {
    std::string text;
    // Room for the whole file at once: a string that grows leaves copies of its digits behind.
    text.reserve(KEY_FILE_BYTES);
    text += BEGIN_LINE;
    platform::appendLowerHex(text, key.data(), key.size());
    // CR LF written as bytes, so the file is the same on every platform.
    text += "\r\n";
    text += END_LINE;
    return text;
}

bool parseKeyFile(std::string_view text, MasterKey& key) {
    std::size_t next = 0;
    auto nextCharacter = [&]() -> int {
        return next < text.size() ? static_cast<unsigned char>(text[next++]) : END_OF_TEXT;
    };
    for (int character = 0; character != '\n';) {
        character = nextCharacter();
        if (character == END_OF_TEXT) {
            return false;
        }
    }
    for (std::uint32_t& word : key) {
        word = 0;
        for (int digit = 0; digit < DIGITS_PER_WORD; ++digit) {
            int character = nextCharacter();
            while (isKeySpace(character)) {
                character = nextCharacter();
            }
            const int value = hexDigitValue(character);
            if (value < 0) {
                return false;
            }
            word = word << 4 | static_cast<std::uint32_t>(value);
        }
    }
    return true;
}

bool isKeyFileName(std::string_view fileName) {
    const std::string_view base = KEY_FILE_NAME;
    auto sameLetters = [](std::string_view one, std::string_view other) {
        return one.size() == other.size() &&
               std::equal(one.begin(), one.end(), other.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    if (fileName.size() < base.size() || !sameLetters(fileName.substr(0, base.size()), base)) {
        return false;
    }
    // The name itself, or name.~N~ with N one or more digits.
    const std::string_view rest = fileName.substr(base.size());
    if (rest.empty()) {
        return true;
    }
    return rest.size() > 3 && rest.substr(0, 2) == ".~" && rest.back() == '~' &&
           std::all_of(rest.begin() + 2, rest.end() - 1,
                       [](char digit) { return digit >= '0' && digit <= '9'; });
}

}  // namespace vorandel
