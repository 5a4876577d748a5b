// The AVX-512 VBMI2 kernel of the bulk transform: sixteen blocks across the 32-bit lanes of
// 512-bit registers, and several such lane sets side by side. This is the only file compiled
// with -mavx512vbmi2; it runs only where the processor check has found VBMI2 and an operating
// system that saves the 512-bit registers.
//
// A 31-bit rotation is one concatenating variable shift of the word with itself shifted by
// one, so that the bit that stays put drops out of the turn, and one vpternlogd that puts
// that bit back. The shifts take their counts modulo 32, so most amounts need no mask.
#include "bulk_lanes.h"
#include "bulk_zmm.h"

namespace vorandel::kernels {

namespace {

struct Vbmi2 : Zmm {
    // vpshldvd and vpshrdvd read the low 5 bits of their counts.
    static constexpr std::uint32_t COUNT_BITS = 0x1F;

    // 31 - n for the step's amount n, which turns right as far as n turns left: within the
    // field it is n's complement, and the count's bits above a narrower field are ones.
    static Vec backAmountOf(Vec source, const MixStep& mix) {
        const Vec complement = _mm512_andnot_si512(source, broadcast(~0u));
        const Vec moved = _mm512_srli_epi32(complement, mix.shift);
        const std::uint32_t aboveField = COUNT_BITS & ~mix.fieldMask;
        if (aboveField == 0) {
            return moved;
        }
        return _mm512_ternarylogic_epi32(moved, broadcast(mix.fieldMask), broadcast(aboveField),
                                         A_AND_B_OR_C);
    }

    static Vec mixStep(Vec acc, Vec source, const MixStep& mix) {
        if (mix.high) {
            // Bits 1-31 turn: right by 31 - n through the 64 bits (acc >> 1):acc, where bit
            // 1 follows bit 31 as in the field; bit 0 stays.
            const Vec back = backAmountOf(source, mix);
            const Vec turned = _mm512_shrdv_epi32(acc, _mm512_srli_epi32(acc, 1), back);
            return keepBits(turned, acc, BIT_0);
        }
        // Bits 0-30 turn: left by n through the 64 bits acc:(acc << 1), where bit 30 follows
        // bit 0 as in the field; bit 31 stays.
        const Vec n = amountOf(source, mix.shift, mix.fieldMask, COUNT_BITS);
        const Vec turned = _mm512_shldv_epi32(acc, _mm512_add_epi32(acc, acc), n);
        return keepBits(turned, acc, BIT_31);
    }

    // A count of 0 leaves `high` as it is, which makes a rotation by a whole number of words
    // come out right with no case of its own.
    using Count = Vec;
    static Count shiftCount(std::uint32_t left) { return broadcast(left); }
    static Vec shiftInto(Vec high, Vec low, Count left) {
        return _mm512_shldv_epi32(high, low, left);
    }
};

// Measured on a Zen 5: five lane sets ran the fastest, 6% ahead of six and 12% ahead of
// four.
constexpr std::size_t VBMI2_LANE_SETS = 5;

}  // namespace

void processBlocksAvx512Vbmi2(const BulkSchedule& schedule, unsigned char* bytes,
                              std::size_t blockCount) {
    processBlocksWith<Vbmi2, VBMI2_LANE_SETS>(schedule, bytes, blockCount);
}

}  // namespace vorandel::kernels
