// The shape the SIMD kernels of the bulk transform share: blocks transposed so that each
// register holds one word of many blocks, several such lane sets side by side, and the
// rounds in the reference's order. A kernel file supplies `Ops`, its register type and its
// few instructions:
//
//   Vec                                  the register type
//   LANES                                the blocks a register holds, one word of each
//   broadcast(word)                      the word in every lane
//   load(bytes), store(bytes, v)         one register's worth of bytes, any alignment
//   add(a, b), exclusiveOr(a, b)         lane by lane
//   mixStep(acc, source, step)           the step's 31-bit rotation of acc, turned in each
//                                        lane by the amount the step takes from source's
//   Count, shiftCount(left)              left (0 to 31) in the form shiftInto takes it
//   shiftInto(high, low, count)          (high << left) | (low >> (32 - left)), high for 0
//   transpose(r0, r1, r2, r3)            four registers of LANES / 4 blocks each into the
//                                        four words of LANES blocks, and back again
//
// Every template here takes Ops, and each kernel's Ops is local to its own file: so each
// kernel gets its own copy of this code, compiled with its own file's flags, and no copy
// compiled for one instruction set can stand in for another kernel's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block_bytes.h"
#include "cipher_internal.h"
#include "platform/secret_wipe.h"

namespace vorandel::kernels {

// The subkeys, each broadcast to every lane once per call rather than once per step.
template <class Ops>
struct WideSchedule {
    typename Ops::Vec firstWhitening[WHITENING_KEY_COUNT];
    typename Ops::Vec roundKeys[ROUND_COUNT][ROUND_KEY_COUNT];
    typename Ops::Vec lastWhitening[WHITENING_KEY_COUNT];
};

template <class Ops>
void widen(const BulkSchedule& schedule, WideSchedule<Ops>& wide) {
    for (int k = 0; k < WHITENING_KEY_COUNT; ++k) {
        wide.firstWhitening[k] = Ops::broadcast(schedule.firstWhitening[k]);
        wide.lastWhitening[k] = Ops::broadcast(schedule.lastWhitening[k]);
    }
    for (int round = 0; round < ROUND_COUNT; ++round) {
        for (int k = 0; k < ROUND_KEY_COUNT; ++k) {
            wide.roundKeys[round][k] = Ops::broadcast(schedule.roundKeys[round][k]);
        }
    }
}

// word[k][s]: word k of the blocks of lane set s.
template <class Ops, std::size_t S>
struct LaneSets {
    typename Ops::Vec word[BLOCK_WORDS][S];
};

// One half of the round function for every lane set: seven rotations of the accumulator
// under amounts taken from `source`, with six subkeys added between them.
template <class Ops, std::size_t S>
[[gnu::always_inline]] inline void mixHalf(typename Ops::Vec (&acc)[S],
                                           const typename Ops::Vec (&source)[S],
                                           const typename Ops::Vec* keys) {
#pragma GCC unroll 7
    for (std::size_t step = 0; step < MIX_STEPS.size(); ++step) {
        const MixStep& mix = MIX_STEPS[step];
#pragma GCC unroll 8
        for (std::size_t s = 0; s < S; ++s) {
            acc[s] = Ops::mixStep(acc[s], source[s], mix);
            if (mix.addsKey) {
                acc[s] = Ops::add(acc[s], keys[step]);
            }
        }
    }
}

template <class Ops, std::size_t S>
[[gnu::always_inline]] inline void roundFunction(LaneSets<Ops, S>& sets,
                                                 const typename Ops::Vec* keys) {
    typename Ops::Vec mixA[S];
    typename Ops::Vec outA[S];
    typename Ops::Vec outB[S];
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S; ++s) {
        mixA[s] = Ops::exclusiveOr(sets.word[0][s], sets.word[2][s]);
        outA[s] = Ops::exclusiveOr(sets.word[1][s], sets.word[3][s]);  // mixB, to be turned
        outB[s] = mixA[s];
    }
    mixHalf<Ops, S>(outA, mixA, keys);
    mixHalf<Ops, S>(outB, outA, keys + HALF_KEY_COUNT);
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S; ++s) {
        sets.word[0][s] = Ops::exclusiveOr(sets.word[0][s], outA[s]);
        sets.word[2][s] = Ops::exclusiveOr(sets.word[2][s], outA[s]);
        sets.word[1][s] = Ops::exclusiveOr(sets.word[1][s], outB[s]);
        sets.word[3][s] = Ops::exclusiveOr(sets.word[3][s], outB[s]);
    }
}

// Rotates every block's 128 bits, word 0 the most significant, left by `bits` (0 to 127):
// whole words by moving registers, the rest by shifting each word into the one above it.
template <class Ops, std::size_t S>
[[gnu::always_inline]] inline void rotateState(LaneSets<Ops, S>& sets, std::uint32_t bits) {
    for (std::uint32_t turn = 0; turn < bits / 32; ++turn) {
#pragma GCC unroll 8
        for (std::size_t s = 0; s < S; ++s) {
            const typename Ops::Vec first = sets.word[0][s];
            sets.word[0][s] = sets.word[1][s];
            sets.word[1][s] = sets.word[2][s];
            sets.word[2][s] = sets.word[3][s];
            sets.word[3][s] = first;
        }
    }
    const typename Ops::Count left = Ops::shiftCount(bits % 32);
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S; ++s) {
        typename Ops::Vec(&w)[BLOCK_WORDS][S] = sets.word;
        const typename Ops::Vec first = w[0][s];
        w[0][s] = Ops::shiftInto(w[0][s], w[1][s], left);
        w[1][s] = Ops::shiftInto(w[1][s], w[2][s], left);
        w[2][s] = Ops::shiftInto(w[2][s], w[3][s], left);
        w[3][s] = Ops::shiftInto(w[3][s], first, left);
    }
}

template <class Ops, std::size_t S>
[[gnu::always_inline]] inline void whiten(LaneSets<Ops, S>& sets,
                                          const typename Ops::Vec (&keys)[WHITENING_KEY_COUNT]) {
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S; ++s) {
        sets.word[0][s] = Ops::add(sets.word[0][s], keys[0]);
        sets.word[1][s] = Ops::exclusiveOr(sets.word[1][s], keys[1]);
        sets.word[2][s] = Ops::exclusiveOr(sets.word[2][s], keys[2]);
        sets.word[3][s] = Ops::add(sets.word[3][s], keys[3]);
    }
}

template <class Ops>
inline constexpr std::size_t LANE_SET_BYTES = Ops::LANES* BLOCK_BYTES;

// S lane sets of consecutive blocks at `bytes`, in place. The processors the kernels are
// built for (x86, little-endian aarch64) are little-endian, so a 32-bit lane loaded from file
// bytes is already the block word those bytes make.
template <class Ops, std::size_t S>
void processLaneSets(const BulkSchedule& schedule, const WideSchedule<Ops>& wide,
                     unsigned char* bytes) {
    constexpr std::size_t REGISTER_BYTES = sizeof(typename Ops::Vec);
    static_assert(LANE_SET_BYTES<Ops> == BLOCK_WORDS * REGISTER_BYTES,
                  "a lane set loads as four registers, which the transpose turns into four words");
    LaneSets<Ops, S> sets;
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S; ++s) {
        typename Ops::Vec(&w)[BLOCK_WORDS][S] = sets.word;
        const unsigned char* from = bytes + s * LANE_SET_BYTES<Ops>;
        for (std::size_t k = 0; k < BLOCK_WORDS; ++k) {
            w[k][s] = Ops::load(from + k * REGISTER_BYTES);
        }
        Ops::transpose(w[0][s], w[1][s], w[2][s], w[3][s]);
    }
    whiten<Ops, S>(sets, wide.firstWhitening);
    for (int round = 0; round < ROUND_COUNT; ++round) {
        rotateState<Ops, S>(sets, schedule.rotationBits[round]);
        roundFunction<Ops, S>(sets, wide.roundKeys[round]);
    }
    rotateState<Ops, S>(sets, schedule.rotationBits[ROUND_COUNT]);
    whiten<Ops, S>(sets, wide.lastWhitening);
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S; ++s) {
        typename Ops::Vec(&w)[BLOCK_WORDS][S] = sets.word;
        Ops::transpose(w[0][s], w[1][s], w[2][s], w[3][s]);
        unsigned char* to = bytes + s * LANE_SET_BYTES<Ops>;
        for (std::size_t k = 0; k < BLOCK_WORDS; ++k) {
            Ops::store(to + k * REGISTER_BYTES, w[k][s]);
        }
    }
}

// The kernel: LANE_SETS lane sets at a time, then one at a time, and the last blocks, fewer
// than a lane set, through a lane set of scratch space.
template <class Ops, std::size_t LANE_SETS>
void processBlocksWith(const BulkSchedule& schedule, unsigned char* bytes, std::size_t blockCount) {
    WideSchedule<Ops> wide;
    widen<Ops>(schedule, wide);
    std::size_t done = 0;
    for (; blockCount - done >= Ops::LANES * LANE_SETS; done += Ops::LANES * LANE_SETS) {
        processLaneSets<Ops, LANE_SETS>(schedule, wide, bytes + done * BLOCK_BYTES);
    }
    for (; blockCount - done >= Ops::LANES; done += Ops::LANES) {
        processLaneSets<Ops, 1>(schedule, wide, bytes + done * BLOCK_BYTES);
    }
    const std::size_t left = blockCount - done;
    if (left > 0) {
        unsigned char scratch[LANE_SET_BYTES<Ops>] = {};
        std::memcpy(scratch, bytes + done * BLOCK_BYTES, left * BLOCK_BYTES);
        processLaneSets<Ops, 1>(schedule, wide, scratch);
        std::memcpy(bytes + done * BLOCK_BYTES, scratch, left * BLOCK_BYTES);
    }
    // The broadcast subkeys go with the call; only the out-of-line wipe, so that a kernel's
    // file makes no copy of inline code for the rest of the program. The scratch held only
    // what the caller's buffer holds now.
    platform::wipeSecret(&wide, sizeof wide);
}

}  // namespace vorandel::kernels
