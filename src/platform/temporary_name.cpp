/*
 * Builds and recognises temporary file names from the same three constants, so that a change to
 * one reaches both the maker and the check.
 */
#include "temporary_name.h"

#include <algorithm>

#include "hex_text.h"
#include "platform.h"

namespace vorandel::platform {

namespace {

constexpr std::size_t TEMPORARY_RANDOM_BYTES = 8;
constexpr std::string_view TEMPORARY_PREFIX = "vorandel-";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

}  // namespace

bool makeTemporaryName(std::string& name) {
    unsigned char random[TEMPORARY_RANDOM_BYTES];
    // Drawn before `name` is touched, so a failure leaves the caller's string as it was.
    if (!fillRandom(random, sizeof random)) {
        return false;
    }
    name = TEMPORARY_PREFIX;
    appendLowerHex(name, random, sizeof random);
    name += TEMPORARY_SUFFIX;
    return true;
}

bool isTemporaryName(std::string_view name) {
    // Two digits a byte: 8 bytes give 16, and a whole name has 9 + 16 + 4 = 29 characters.
    constexpr std::size_t DIGITS = 2 * TEMPORARY_RANDOM_BYTES;
    // The length must be compared first: for a name shorter than the suffix the subtraction below
    // would wrap round and substr would throw.
    if (name.size() != TEMPORARY_PREFIX.size() + DIGITS + TEMPORARY_SUFFIX.size() ||
        name.substr(0, TEMPORARY_PREFIX.size()) != TEMPORARY_PREFIX ||
        name.substr(name.size() - TEMPORARY_SUFFIX.size()) != TEMPORARY_SUFFIX) {
        return false;
    }
    const std::string_view digits = name.substr(TEMPORARY_PREFIX.size(), DIGITS);
    return std::all_of(digits.begin(), digits.end(), isLowerHexDigit);
}

}  // namespace vorandel::platform
