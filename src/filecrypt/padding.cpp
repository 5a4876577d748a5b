/*
 * Marks where the data ends in a final block and finds that mark again after decryption.
 */
#include "padding.h"

#include "cipher/block_bytes.h"

namespace vorandel {

void padFinalBlock(unsigned char* block, std::size_t used) {
    block[used] = PADDING_MARKER;
    for (std::size_t i = used + 1; i < BLOCK_BYTES; ++i) {
        block[i] = 0x00;
    }
}

std::optional<std::size_t> unpaddedLength(const unsigned char* block) {
    // Searches from the end because data may itself contain 0x80: only the last one is the marker.
    for (std::size_t position = BLOCK_BYTES; position-- > 0;) {
        if (block[position] == PADDING_MARKER) {
            return position;
        }
        if (block[position] != 0x00) {
            return std::nullopt;
        }
    }
    return std::nullopt;  // sixteen zero bytes: no marker at all
}

}  // namespace vorandel
