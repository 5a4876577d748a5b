#include "temporary_name.h"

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
    static const char HEX_DIGITS[] = "0123456789abcdef";
    name = directory + "vorandel-";
    for (unsigned char byte : random) {
        name += HEX_DIGITS[byte >> 4];
        name += HEX_DIGITS[byte & 0xF];
    }
    name += ".tmp";
    return true;
}

}  // namespace vorandel::platform
