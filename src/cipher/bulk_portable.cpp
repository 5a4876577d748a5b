// The portable kernel of the bulk transform: plain C++ for any processor.
//
// Inside one block every step waits for the one before it, so the kernel runs three blocks
// side by side and lets the processor overlap their steps: measured, three ran about 15%
// faster than two, and four ran slower, their state no longer fitting in the registers.
#include <array>

#include "block_bytes.h"
#include "cipher_internal.h"

namespace vorandel::kernels {

namespace {

constexpr std::size_t BLOCKS_SIDE_BY_SIDE = 3;

// The state of N blocks, word-major: words[k][b] is word k of block b.
template <std::size_t N>
using Words = std::array<std::array<std::uint32_t, N>, BLOCK_WORDS>;

template <std::size_t N>
using Lanes = std::array<std::uint32_t, N>;

// Both 31-bit rotations turn a 31-bit field left by n (0 to 31) and leave the remaining bit
// alone: bits 1-31 for the high one, bits 0-30 for the low one. Turning a 31-bit field f
// left by n is f * 2^n modulo 2^31 - 1: the 64-bit product's bits from 31 up fold back onto
// its low 31 bits, which are zero where they land, so an OR does the fold. n = 31 folds the
// field back onto itself, which is why the amounts need no reduction modulo 31.
std::uint32_t rotate31(std::uint32_t field, std::uint32_t n) {
    const std::uint64_t product = static_cast<std::uint64_t>(field) << n;
    return static_cast<std::uint32_t>((product & LOW_31_BITS) | (product >> 31));
}

std::uint32_t rotateHigh31(std::uint32_t x, std::uint32_t n) {
    return (rotate31(x >> 1, n) << 1) | (x & BIT_0);
}

std::uint32_t rotateLow31(std::uint32_t x, std::uint32_t n) {
    return rotate31(x & LOW_31_BITS, n) | (x & ~LOW_31_BITS);
}

// One half of the round function for N blocks: seven rotations of the accumulator under
// amounts taken from `source`, with six subkeys added between them.
template <std::size_t N>
[[gnu::always_inline]] inline Lanes<N> mixHalf(Lanes<N> acc, const Lanes<N>& source,
                                               const std::uint32_t* keys) {
#pragma GCC unroll 7
    for (std::size_t step = 0; step < MIX_STEPS.size(); ++step) {
        const MixStep& mix = MIX_STEPS[step];
#pragma GCC unroll 4
        for (std::size_t b = 0; b < N; ++b) {
            const std::uint32_t amount = (source[b] >> mix.shift) & mix.fieldMask;
            acc[b] = mix.high ? rotateHigh31(acc[b], amount) : rotateLow31(acc[b], amount);
            if (mix.addsKey) {
                acc[b] += keys[step];
            }
        }
    }
    return acc;
}

template <std::size_t N>
[[gnu::always_inline]] inline void roundFunction(
    Words<N>& w, const std::array<std::uint32_t, ROUND_KEY_COUNT>& keys) {
    Lanes<N> mixA;
    Lanes<N> mixB;
#pragma GCC unroll 4
    for (std::size_t b = 0; b < N; ++b) {
        mixA[b] = w[0][b] ^ w[2][b];
        mixB[b] = w[1][b] ^ w[3][b];
    }
    const Lanes<N> outA = mixHalf<N>(mixB, mixA, keys.data());
    const Lanes<N> outB = mixHalf<N>(mixA, outA, keys.data() + HALF_KEY_COUNT);
#pragma GCC unroll 4
    for (std::size_t b = 0; b < N; ++b) {
        w[0][b] ^= outA[b];
        w[2][b] ^= outA[b];
        w[1][b] ^= outB[b];
        w[3][b] ^= outB[b];
    }
}

// Rotates each block's 128 bits, word 0 the most significant, left by `bits` (0 to 127).
template <std::size_t N>
[[gnu::always_inline]] inline void rotateState(Words<N>& w, std::uint32_t bits) {
    for (std::uint32_t turn = 0; turn < bits / 32; ++turn) {
        const auto first = w[0];
        w[0] = w[1];
        w[1] = w[2];
        w[2] = w[3];
        w[3] = first;
    }
    const std::uint32_t left = bits % 32;
    if (left == 0) {
        return;
    }
    const std::uint32_t right = 32 - left;
#pragma GCC unroll 4
    for (std::size_t b = 0; b < N; ++b) {
        const std::uint32_t carry = w[0][b] >> right;
        w[0][b] = (w[0][b] << left) | (w[1][b] >> right);
        w[1][b] = (w[1][b] << left) | (w[2][b] >> right);
        w[2][b] = (w[2][b] << left) | (w[3][b] >> right);
        w[3][b] = (w[3][b] << left) | carry;
    }
}

template <std::size_t N>
[[gnu::always_inline]] inline void whiten(
    Words<N>& w, const std::array<std::uint32_t, WHITENING_KEY_COUNT>& keys) {
#pragma GCC unroll 4
    for (std::size_t b = 0; b < N; ++b) {
        w[0][b] += keys[0];
        w[1][b] ^= keys[1];
        w[2][b] ^= keys[2];
        w[3][b] += keys[3];
    }
}

template <std::size_t N>
void processGroup(const BulkSchedule& schedule, unsigned char* bytes) {
    Words<N> w;
#pragma GCC unroll 4
    for (std::size_t b = 0; b < N; ++b) {
        for (std::size_t k = 0; k < BLOCK_WORDS; ++k) {
            w[k][b] = loadLittleEndian32(bytes + b * BLOCK_BYTES + WORD_BYTES * k);
        }
    }
    whiten<N>(w, schedule.firstWhitening);
    for (int round = 0; round < ROUND_COUNT; ++round) {
        rotateState<N>(w, schedule.rotationBits[round]);
        roundFunction<N>(w, schedule.roundKeys[round]);
    }
    rotateState<N>(w, schedule.rotationBits[ROUND_COUNT]);
    whiten<N>(w, schedule.lastWhitening);
#pragma GCC unroll 4
    for (std::size_t b = 0; b < N; ++b) {
        for (std::size_t k = 0; k < BLOCK_WORDS; ++k) {
            storeLittleEndian32(w[k][b], bytes + b * BLOCK_BYTES + WORD_BYTES * k);
        }
    }
}

}  // namespace

void processBlocksPortable(const BulkSchedule& schedule, unsigned char* bytes,
                           std::size_t blockCount) {
    std::size_t done = 0;
    for (; blockCount - done >= BLOCKS_SIDE_BY_SIDE; done += BLOCKS_SIDE_BY_SIDE) {
        processGroup<BLOCKS_SIDE_BY_SIDE>(schedule, bytes + done * BLOCK_BYTES);
    }
    for (; done < blockCount; ++done) {
        processGroup<1>(schedule, bytes + done * BLOCK_BYTES);
    }
}

}  // namespace vorandel::kernels
