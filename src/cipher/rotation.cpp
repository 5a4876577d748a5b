// Rotation primitives: the 128-bit state rotation and the two 31-bit rotations of the
// accumulator. Every shift count stays below 32: a shift of a 32-bit word by 32 is undefined
// in C++, which is why a rotation by 0 is handled apart.
#include "cipher_internal.h"

namespace vorandel {

namespace {

// The top n bits of a word, for n from 0 to 30.
std::uint32_t topBitsMask(std::uint32_t n) {
    return n == 0 ? 0u : ~0u << (32 - n);
}

std::uint32_t reduceModulo31(std::uint32_t amount) {
    while (amount >= 31) {
        amount -= 31;
    }
    return amount;
}

}  // namespace

void CipherContext::rotateState() {
    std::uint32_t amount = registers[0] & ROTATION_BITS;
    registers[0] = amount;

    while (amount >= 32) {
        const std::uint32_t first = state[0];
        state[0] = state[1];
        state[1] = state[2];
        state[2] = state[3];
        state[3] = first;
        amount -= 32;
    }
    if (amount == 0) {
        return;
    }

    const std::uint32_t back = 32 - amount;
    const std::uint32_t carry = state[0] >> back;
    state[0] = (state[0] << amount) | (state[1] >> back);
    state[1] = (state[1] << amount) | (state[2] >> back);
    state[2] = (state[2] << amount) | (state[3] >> back);
    state[3] = (state[3] << amount) | carry;
}

void CipherContext::rotateHigh31() {
    rotAmount = reduceModulo31(rotAmount);
    const std::uint32_t n = rotAmount;
    const std::uint32_t bit0 = accumulator & BIT_0;
    const std::uint32_t x = accumulator & ~BIT_0;
    // The mask keeps bit 31 - n, already moved to bit 31 by the left shift, out of the wrap.
    accumulator = (x << n) | ((x & topBitsMask(n)) >> (31 - n));
    accumulator += bit0;
}

void CipherContext::rotateLow31() {
    rotAmount = reduceModulo31(rotAmount);
    const std::uint32_t n = rotAmount;
    const std::uint32_t x = accumulator;
    // Bits 30 .. 31 - n wrap around to the bottom; bit 31 stays in place.
    const std::uint32_t wrapMask = topBitsMask(n) >> 1;
    accumulator = ((x << n) & LOW_31_BITS) | (x & BIT_31) | ((x & wrapMask) >> (31 - n));
}

}  // namespace vorandel
