#include "temporary_name.h"

#include "hex_digits.h"
#include "platform.h"

namespace vorandel::platform {

namespace {
constexpr std::size_t TEMPORARY_RANDOM_BYTES = 8;
}  // namespace

bool makeTemporaryName(const std::string& directory, std::string& name) {
    unsigned char random[TEMPORARY_RANDOM_BYTES];
    if (!fillRandom(random, sizeof random)) {
        return false;
    }
    name = directory + "vorandel-";
    for (unsigned char byte : random) {
        name += LOWER_HEX_DIGITS[byte >> 4];
        name += LOWER_HEX_DIGITS[byte & 0xF];
    }
    name += ".tmp";
    return true;
}

}  // namespace vorandel::platform
