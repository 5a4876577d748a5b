// The AVX-512F kernel of the bulk transform, for processors with 512-bit registers but no
// VBMI2: sixteen blocks across the 32-bit lanes of 512-bit registers, and several such lane
// sets side by side. This is the only file compiled with -mavx512f alone; it runs only where
// the processor check has found AVX-512F and an operating system that saves the 512-bit
// registers.
//
// A 31-bit rotation is two variable shifts as in the AVX2 kernel, with one vpternlogd that
// puts back the bit that stays put.
#include "bulk_lanes.h"
#include "bulk_zmm.h"

namespace vorandel::kernels {

namespace {

struct Avx512F : Zmm {
    // vpsllvd and vpsrlvd read the whole count: 32 or more clears a lane.
    static constexpr std::uint32_t COUNT_BITS = ~0u;

    static Vec mixStep(Vec acc, Vec source, const MixStep& mix) {
        const Vec n = amountOf(source, mix.shift, mix.fieldMask, COUNT_BITS);
        const Vec back = _mm512_sub_epi32(broadcast(31), n);
        // The field without the bit that stays: left by n, and what passes its top back by
        // 31 - n. The wrap's lowest bit and the left shift's top one land on the bit that
        // stays, which keepBits then puts back.
        const std::uint32_t stays = mix.high ? BIT_0 : BIT_31;
        const Vec field = _mm512_andnot_si512(broadcast(stays), acc);
        const Vec turned =
            _mm512_or_si512(_mm512_sllv_epi32(field, n), _mm512_srlv_epi32(field, back));
        return keepBits(turned, acc, stays);
    }

    // A shift count of 32 clears a lane, which makes a rotation by a whole number of words
    // come out right with no case of its own.
    struct Count {
        __m128i left;
        __m128i right;
    };
    static Count shiftCount(std::uint32_t left) {
        return {_mm_cvtsi32_si128(static_cast<int>(left)),
                _mm_cvtsi32_si128(static_cast<int>(32 - left))};
    }
    static Vec shiftInto(Vec high, Vec low, const Count& count) {
        return _mm512_or_si512(_mm512_sll_epi32(high, count.left),
                               _mm512_srl_epi32(low, count.right));
    }
};

// Measured on a Zen 5: four lane sets ran as fast as five, and 4% ahead of six.
constexpr std::size_t AVX512F_LANE_SETS = 4;

}  // namespace

void processBlocksAvx512F(const BulkSchedule& schedule, unsigned char* bytes,
                          std::size_t blockCount) {
    processBlocksWith<Avx512F, AVX512F_LANE_SETS>(schedule, bytes, blockCount);
}

}  // namespace vorandel::kernels
