// Subkey fetch through the cursor: ascending groups for encryption, descending groups (each
// still in ascending order inside) for decryption, turned into the form that undoes each step.
#include "cipher_internal.h"

namespace vorandel {

static_assert(sizeof(CipherContext) == 96 * sizeof(std::uint32_t),
              "the record is ninety-six 32-bit words with nothing between them");

std::uint32_t invertRotation(std::uint32_t k) {
    const std::uint32_t amount = k & ROTATION_BITS;
    // For amount 0 this sets bit 7 and leaves the low 7 bits 0: still a rotation by 0.
    return (k & ~ROTATION_BITS) | (128u - amount);
}

void CipherContext::fetchSubkeys(Direction direction, std::int32_t count) {
    if (direction == ENCRYPT) {
        for (std::int32_t i = 0; i < count; ++i) {
            registers[i] = subkeys[cursor + i];
        }
        cursor += count;
        return;
    }
    const std::int32_t first = cursor - count + 1;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t subkey = subkeys[first + i];
        if (count == WHITENING_KEY_COUNT && (i == 0 || i == WHITENING_KEY_COUNT - 1)) {
            // Negated, so the whitening's additions subtract what encryption added.
            registers[i] = 0u - subkey;
        } else if (count == 1) {
            registers[i] = invertRotation(subkey);
        } else {
            registers[i] = subkey;
        }
    }
    cursor -= count;
}

}  // namespace vorandel
