#include "temporary_name.h"

#include "hex_digits.h"
#include "platform.h"

namespace vorandel::platform {

namespace {

constexpr std::size_t TEMPORARY_RANDOM_BYTES = 8;
constexpr std::string_view TEMPORARY_PREFIX = "vorandel-";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

}  // namespace

bool makeTemporaryName(std::string& name) {
    unsigned char random[TEMPORARY_RANDOM_BYTES];
    if (!fillRandom(random, sizeof random)) {
        return false;
    }
    name = TEMPORARY_PREFIX;
    for (unsigned char byte : random) {
        name += LOWER_HEX_DIGITS[byte >> 4];
        name += LOWER_HEX_DIGITS[byte & 0xF];
    }
    name += TEMPORARY_SUFFIX;
    return true;
}

bool isTemporaryName(std::string_view name) {
    constexpr std::size_t DIGITS = 2 * TEMPORARY_RANDOM_BYTES;
    if (name.size() != TEMPORARY_PREFIX.size() + DIGITS + TEMPORARY_SUFFIX.size() ||
        name.substr(0, TEMPORARY_PREFIX.size()) != TEMPORARY_PREFIX ||
        name.substr(name.size() - TEMPORARY_SUFFIX.size()) != TEMPORARY_SUFFIX) {
        return false;
    }
    for (char digit : name.substr(TEMPORARY_PREFIX.size(), DIGITS)) {
        if (std::string_view(LOWER_HEX_DIGITS).find(digit) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace vorandel::platform
