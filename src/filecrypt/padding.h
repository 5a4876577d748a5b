// The padding of the final block: the remaining 0..15 bytes, one 0x80 marker, then zeros.
#pragma once

#include <cstddef>
#include <optional>

namespace vorandel {

inline constexpr unsigned char PADDING_MARKER = 0x80;

// Completes a block whose first `used` bytes (0 to 15) are data.
void padFinalBlock(unsigned char* block, std::size_t used);

// The number of data bytes before the marker of a decrypted final block, or nothing when
// the block holds no marker or a byte other than 0x00 follows it.
std::optional<std::size_t> unpaddedLength(const unsigned char* block);

}  // namespace vorandel
