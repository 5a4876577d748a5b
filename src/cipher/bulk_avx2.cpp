// The AVX2 kernel of the bulk transform: eight blocks across the 32-bit lanes of 256-bit
// registers, and several such lane sets side by side. This is the only file compiled with
// -mavx2; it runs only where the processor check has found AVX2.
//
// The 31-bit rotations take their amounts from the data, so every lane turns by its own
// amount: the per-lane variable shifts do that. The 128-bit rotations turn by an amount
// fixed by the key, the same in every lane.
#include <immintrin.h>

#include <cstring>

#include "block_bytes.h"
#include "cipher_internal.h"
#include "platform/secret_wipe.h"

namespace vorandel::kernels {

namespace {

using Vec = __m256i;

constexpr std::size_t LANES = 8;
constexpr std::size_t LANE_SET_BYTES = LANES * BLOCK_BYTES;
// A lane set loads and stores as this many 256-bit registers of two blocks each.
constexpr std::size_t REGISTERS_PER_LANE_SET = LANE_SET_BYTES / sizeof(Vec);
static_assert(REGISTERS_PER_LANE_SET == BLOCK_WORDS,
              "the transpose turns 4 registers into 4 words");
// Two lane sets keep the vector units busy while each waits on its own serial chain; a
// third brought nothing more in measurements, and four spill registers.
constexpr std::size_t LANE_SETS = 2;

// The subkeys, each broadcast to every lane once per call rather than once per step.
struct WideSchedule {
    Vec firstWhitening[WHITENING_KEY_COUNT];
    Vec roundKeys[ROUND_COUNT][ROUND_KEY_COUNT];
    Vec lastWhitening[WHITENING_KEY_COUNT];
};

WideSchedule widen(const BulkSchedule& schedule) {
    WideSchedule wide;
    for (int k = 0; k < WHITENING_KEY_COUNT; ++k) {
        wide.firstWhitening[k] = _mm256_set1_epi32(static_cast<int>(schedule.firstWhitening[k]));
        wide.lastWhitening[k] = _mm256_set1_epi32(static_cast<int>(schedule.lastWhitening[k]));
    }
    for (int round = 0; round < ROUND_COUNT; ++round) {
        for (int k = 0; k < ROUND_KEY_COUNT; ++k) {
            wide.roundKeys[round][k] =
                _mm256_set1_epi32(static_cast<int>(schedule.roundKeys[round][k]));
        }
    }
    return wide;
}

// word[k][s]: word k of the eight blocks of lane set s.
template <std::size_t S>
struct LaneSets {
    Vec word[BLOCK_WORDS][S];
};

Vec broadcast(std::uint32_t value) {
    return _mm256_set1_epi32(static_cast<int>(value));
}

// The 31-bit rotations as in the portable kernel, with an amount n (0 to 31) per lane.
Vec rotateHigh31(Vec x, Vec n) {
    const Vec bit0 = broadcast(1);
    const Vec field = _mm256_andnot_si256(bit0, x);
    const Vec back = _mm256_sub_epi32(broadcast(31), n);
    const Vec wrapped = _mm256_andnot_si256(bit0, _mm256_srlv_epi32(field, back));
    const Vec turned = _mm256_or_si256(_mm256_sllv_epi32(field, n), wrapped);
    return _mm256_or_si256(turned, _mm256_and_si256(x, bit0));
}

Vec rotateLow31(Vec x, Vec n) {
    const Vec low31 = broadcast(0x7FFFFFFFu);
    const Vec field = _mm256_and_si256(x, low31);
    const Vec back = _mm256_sub_epi32(broadcast(31), n);
    const Vec shifted = _mm256_and_si256(_mm256_sllv_epi32(field, n), low31);
    const Vec turned = _mm256_or_si256(shifted, _mm256_srlv_epi32(field, back));
    return _mm256_or_si256(turned, _mm256_andnot_si256(low31, x));
}

// One half of the round function for every lane set: seven rotations of the accumulator
// under amounts taken from `source`, with six subkeys added between them.
template <std::size_t S>
[[gnu::always_inline]] inline void mixHalf(Vec (&acc)[S], const Vec (&source)[S], const Vec* keys) {
#pragma GCC unroll 7
    for (std::size_t step = 0; step < MIX_STEPS.size(); ++step) {
        const MixStep& mix = MIX_STEPS[step];
        const Vec fieldMask = broadcast(mix.fieldMask);
#pragma GCC unroll 4
        for (std::size_t s = 0; s < S; ++s) {
            const Vec shifted = _mm256_srli_epi32(source[s], static_cast<int>(mix.shift));
            const Vec amount = _mm256_and_si256(shifted, fieldMask);
            acc[s] = mix.high ? rotateHigh31(acc[s], amount) : rotateLow31(acc[s], amount);
            if (mix.addsKey) {
                acc[s] = _mm256_add_epi32(acc[s], keys[step]);
            }
        }
    }
}

template <std::size_t S>
[[gnu::always_inline]] inline void roundFunction(LaneSets<S>& sets, const Vec* keys) {
    Vec mixA[S];
    Vec mixB[S];
#pragma GCC unroll 4
    for (std::size_t s = 0; s < S; ++s) {
        mixA[s] = _mm256_xor_si256(sets.word[0][s], sets.word[2][s]);
        mixB[s] = _mm256_xor_si256(sets.word[1][s], sets.word[3][s]);
    }
    Vec outA[S];
    Vec outB[S];
#pragma GCC unroll 4
    for (std::size_t s = 0; s < S; ++s) {
        outA[s] = mixB[s];
        outB[s] = mixA[s];
    }
    mixHalf<S>(outA, mixA, keys);
    mixHalf<S>(outB, outA, keys + HALF_KEY_COUNT);
#pragma GCC unroll 4
    for (std::size_t s = 0; s < S; ++s) {
        sets.word[0][s] = _mm256_xor_si256(sets.word[0][s], outA[s]);
        sets.word[2][s] = _mm256_xor_si256(sets.word[2][s], outA[s]);
        sets.word[1][s] = _mm256_xor_si256(sets.word[1][s], outB[s]);
        sets.word[3][s] = _mm256_xor_si256(sets.word[3][s], outB[s]);
    }
}

// Rotates every block's 128 bits, word 0 the most significant, left by `bits` (0 to 127).
// A shift count of 32 clears a lane, which makes the rotation by a whole number of words
// come out right with no case of its own.
template <std::size_t S>
[[gnu::always_inline]] inline void rotateState(LaneSets<S>& sets, std::uint32_t bits) {
    for (std::uint32_t turn = 0; turn < bits / 32; ++turn) {
#pragma GCC unroll 4
        for (std::size_t s = 0; s < S; ++s) {
            const Vec first = sets.word[0][s];
            sets.word[0][s] = sets.word[1][s];
            sets.word[1][s] = sets.word[2][s];
            sets.word[2][s] = sets.word[3][s];
            sets.word[3][s] = first;
        }
    }
    const __m128i left = _mm_cvtsi32_si128(static_cast<int>(bits % 32));
    const __m128i right = _mm_cvtsi32_si128(static_cast<int>(32 - bits % 32));
#pragma GCC unroll 4
    for (std::size_t s = 0; s < S; ++s) {
        Vec(&w)[BLOCK_WORDS][S] = sets.word;
        const Vec carry = _mm256_srl_epi32(w[0][s], right);
        w[0][s] =
            _mm256_or_si256(_mm256_sll_epi32(w[0][s], left), _mm256_srl_epi32(w[1][s], right));
        w[1][s] =
            _mm256_or_si256(_mm256_sll_epi32(w[1][s], left), _mm256_srl_epi32(w[2][s], right));
        w[2][s] =
            _mm256_or_si256(_mm256_sll_epi32(w[2][s], left), _mm256_srl_epi32(w[3][s], right));
        w[3][s] = _mm256_or_si256(_mm256_sll_epi32(w[3][s], left), carry);
    }
}

template <std::size_t S>
void whiten(LaneSets<S>& sets, const Vec (&keys)[WHITENING_KEY_COUNT]) {
#pragma GCC unroll 4
    for (std::size_t s = 0; s < S; ++s) {
        sets.word[0][s] = _mm256_add_epi32(sets.word[0][s], keys[0]);
        sets.word[1][s] = _mm256_xor_si256(sets.word[1][s], keys[1]);
        sets.word[2][s] = _mm256_xor_si256(sets.word[2][s], keys[2]);
        sets.word[3][s] = _mm256_add_epi32(sets.word[3][s], keys[3]);
    }
}

// Transposes four registers as 4x4 matrices of words, one in each 128-bit half. Applied to
// four registers of two blocks each, it gathers word k of all eight blocks into register k;
// applied again it puts them back. x86 is little-endian, so a 32-bit lane loaded from file
// bytes is already the block word those bytes make.
void transpose(Vec& r0, Vec& r1, Vec& r2, Vec& r3) {
    const Vec low01 = _mm256_unpacklo_epi32(r0, r1);
    const Vec low23 = _mm256_unpacklo_epi32(r2, r3);
    const Vec high01 = _mm256_unpackhi_epi32(r0, r1);
    const Vec high23 = _mm256_unpackhi_epi32(r2, r3);
    r0 = _mm256_unpacklo_epi64(low01, low23);
    r1 = _mm256_unpackhi_epi64(low01, low23);
    r2 = _mm256_unpacklo_epi64(high01, high23);
    r3 = _mm256_unpackhi_epi64(high01, high23);
}

template <std::size_t S>
void processLaneSets(const BulkSchedule& schedule, const WideSchedule& wide, unsigned char* bytes) {
    LaneSets<S> sets;
#pragma GCC unroll 4
    for (std::size_t s = 0; s < S; ++s) {
        Vec(&w)[BLOCK_WORDS][S] = sets.word;
        auto* from = reinterpret_cast<const Vec*>(bytes + s * LANE_SET_BYTES);
        for (std::size_t k = 0; k < REGISTERS_PER_LANE_SET; ++k) {
            w[k][s] = _mm256_loadu_si256(from + k);
        }
        transpose(w[0][s], w[1][s], w[2][s], w[3][s]);
    }
    whiten<S>(sets, wide.firstWhitening);
    for (int round = 0; round < ROUND_COUNT; ++round) {
        rotateState<S>(sets, schedule.rotationBits[round]);
        roundFunction<S>(sets, wide.roundKeys[round]);
    }
    rotateState<S>(sets, schedule.rotationBits[ROUND_COUNT]);
    whiten<S>(sets, wide.lastWhitening);
#pragma GCC unroll 4
    for (std::size_t s = 0; s < S; ++s) {
        Vec(&w)[BLOCK_WORDS][S] = sets.word;
        transpose(w[0][s], w[1][s], w[2][s], w[3][s]);
        auto* to = reinterpret_cast<Vec*>(bytes + s * LANE_SET_BYTES);
        for (std::size_t k = 0; k < REGISTERS_PER_LANE_SET; ++k) {
            _mm256_storeu_si256(to + k, w[k][s]);
        }
    }
}

}  // namespace

void processBlocksAvx2(const BulkSchedule& schedule, unsigned char* bytes, std::size_t blockCount) {
    WideSchedule wide = widen(schedule);
    std::size_t done = 0;
    for (; blockCount - done >= LANES * LANE_SETS; done += LANES * LANE_SETS) {
        processLaneSets<LANE_SETS>(schedule, wide, bytes + done * BLOCK_BYTES);
    }
    for (; blockCount - done >= LANES; done += LANES) {
        processLaneSets<1>(schedule, wide, bytes + done * BLOCK_BYTES);
    }
    // The last one to seven blocks go through a full lane set of scratch space.
    const std::size_t left = blockCount - done;
    if (left > 0) {
        unsigned char scratch[LANE_SET_BYTES] = {};
        std::memcpy(scratch, bytes + done * BLOCK_BYTES, left * BLOCK_BYTES);
        processLaneSets<1>(schedule, wide, scratch);
        std::memcpy(bytes + done * BLOCK_BYTES, scratch, left * BLOCK_BYTES);
    }
    // The broadcast subkeys go with the call; only the out-of-line wipe, so that this file
    // makes no copy of inline code for the rest of the program.
    platform::wipeSecret(&wide, sizeof wide);
}

}  // namespace vorandel::kernels
