// Conversions between 16 file bytes and a Block: four little-endian words, bytes 0-3 first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher_context.h"

namespace vorandel {

// Loading and storing undo each other and work by shifts on single bytes, so neither the host's
// byte order nor the pointer's alignment matters. No length is checked: a block needs 16
// accessible bytes.
inline constexpr std::size_t BLOCK_BYTES = 16;

inline std::uint32_t loadLittleEndian32(const unsigned char* bytes) {
    // Each byte is widened before its shift, since a promoted int would carry a byte of 0x80 or
    // more into its sign bit at 24. Bytes 67 45 23 01 give 0x01234567.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline void storeLittleEndian32(std::uint32_t word, unsigned char* bytes) {
    bytes[0] = static_cast<unsigned char>(word);
    // The cast keeps only the low eight bits: 0x01234567 shifted by 8 is 0x012345, stored as 0x45.
    bytes[1] = static_cast<unsigned char>(word >> 8);
    bytes[2] = static_cast<unsigned char>(word >> 16);
    bytes[3] = static_cast<unsigned char>(word >> 24);
}

inline Block loadBlock(const unsigned char* bytes) {
    return {loadLittleEndian32(bytes), loadLittleEndian32(bytes + 4), loadLittleEndian32(bytes + 8),
            loadLittleEndian32(bytes + 12)};
}

inline void storeBlock(const Block& block, unsigned char* bytes) {
    for (std::size_t k = 0; k < block.size(); ++k) {
        storeLittleEndian32(block[k], bytes + 4 * k);
    }
}

}  // namespace vorandel
