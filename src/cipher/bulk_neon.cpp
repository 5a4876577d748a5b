// The Advanced SIMD (NEON) kernel of the bulk transform for aarch64: four blocks across the
// 32-bit lanes of 128-bit registers, and several such lane sets side by side. Advanced SIMD is
// part of every aarch64 processor, so this file needs no flag of its own.
//
// A 31-bit rotation by n (0 to 31, a different amount in each lane) turns the field f:
// (f << n) | (f >> (31 - n)). USHL shifts each lane by the signed count in its own lowest
// byte, to the right where the count is negative, so one count c = n - 31 serves both: f >> -c
// is one USHL, and f << n is f times 2^n, with 2^n itself one USHL of bit 31 by c. The two
// parts share no bit, so a multiply-accumulate (MLA) adds the left part onto the right one.
// A shift-and-insert by one bit (SLI or SRI) then sets the field back beside the bit that
// stays put.
#include <arm_neon.h>

#include "bulk_lanes.h"

#if defined(__AARCH64EB__)
#error "the NEON kernel loads file bytes as little-endian words"
#endif

namespace vorandel::kernels {

namespace {

// The counts c = n - 31 of one half's steps come from one source word. Of the steps that
// take their amount from bits of the source at least eight below its top, the even ones and
// the odd ones each share a word made once: the source's bits of those steps' fields only,
// plus 0xE1 (-31 as a byte) at each field. The byte at each field then holds n - 31, and its
// carry runs into a bit that no step of the word reads; one right shift brings a step's count
// into the lowest byte, which is all USHL reads.
struct CountWord {
    std::uint32_t fields;
    std::uint32_t offsets;
};

constexpr std::uint32_t MINUS_31 = 0xE1;  // as the lowest byte of a count

constexpr bool readsOneByte(const MixStep& mix) {
    return mix.shift + 8 <= 32;
}

constexpr CountWord countWordOf(std::size_t parity) {
    CountWord word{0, 0};
    for (std::size_t step = parity; step < MIX_STEPS.size(); step += 2) {
        if (readsOneByte(MIX_STEPS[step])) {
            word.fields |= MIX_STEPS[step].fieldMask << MIX_STEPS[step].shift;
            word.offsets += MINUS_31 << MIX_STEPS[step].shift;
        }
    }
    return word;
}

constexpr CountWord COUNT_WORDS[2] = {countWordOf(0), countWordOf(1)};

// A step's byte and the bit its carry goes to: nine bits.
constexpr std::uint64_t windowOf(const MixStep& mix) {
    return std::uint64_t{0x1FF} << mix.shift;
}

// What the counts rely on: amounts of at most 31, and the windows of one word's steps apart,
// so that no step reads another's field or carry.
constexpr bool countWordsHold() {
    for (std::size_t first = 0; first < MIX_STEPS.size(); ++first) {
        if ((MIX_STEPS[first].fieldMask & ~std::uint32_t{0x1F}) != 0) {
            return false;
        }
        for (std::size_t second = first + 2; second < MIX_STEPS.size(); second += 2) {
            if (readsOneByte(MIX_STEPS[first]) && readsOneByte(MIX_STEPS[second]) &&
                (windowOf(MIX_STEPS[first]) & windowOf(MIX_STEPS[second])) != 0) {
                return false;
            }
        }
    }
    return true;
}
static_assert(countWordsHold(), "the mixing steps' fields no longer fit two count words");

struct Neon {
    using Vec = uint32x4_t;
    static constexpr std::size_t LANES = 4;

    static Vec broadcast(std::uint32_t word) { return vdupq_n_u32(word); }
    static Vec load(const unsigned char* bytes) { return vreinterpretq_u32_u8(vld1q_u8(bytes)); }
    static void store(unsigned char* bytes, Vec v) { vst1q_u8(bytes, vreinterpretq_u8_u32(v)); }
    static Vec add(Vec a, Vec b) { return vaddq_u32(a, b); }
    static Vec exclusiveOr(Vec a, Vec b) { return veorq_u32(a, b); }

    // By a count the same in every lane; the compiler makes it an immediate shift.
    static Vec shiftRight(Vec v, std::uint32_t bits) {
        return vshlq_u32(v, vdupq_n_s32(-static_cast<std::int32_t>(bits)));
    }

    // n - 31 for the step's amount n, in each lane's lowest byte.
    static int32x4_t countOf(Vec source, const MixStep& mix) {
        if (!readsOneByte(mix)) {
            Vec n = shiftRight(source, mix.shift);
            if (((~0u >> mix.shift) & ~mix.fieldMask) != 0) {
                n = vandq_u32(n, broadcast(mix.fieldMask));
            }
            return vreinterpretq_s32_u32(vsubq_u32(n, broadcast(31)));
        }
        const std::uint32_t field = mix.fieldMask << mix.shift;
        const CountWord& word =
            (COUNT_WORDS[0].fields & field) != 0 ? COUNT_WORDS[0] : COUNT_WORDS[1];
        const Vec counts =
            vaddq_u32(vandq_u32(source, broadcast(word.fields)), broadcast(word.offsets));
        return vreinterpretq_s32_u32(shiftRight(counts, mix.shift));
    }

    // (field << n) | (field >> (31 - n)) in the bits of a field held in bits 0 to 30 or 1 to
    // 31, the others of no account.
    static Vec turn(Vec field, int32x4_t count) {
        const Vec power = vshlq_u32(broadcast(BIT_31), count);
        return vmlaq_u32(vshlq_u32(field, count), field, power);
    }

    static Vec mixStep(Vec acc, Vec source, const MixStep& mix) {
        const int32x4_t count = countOf(source, mix);
        if (mix.high) {
            // Bits 1-31 turn, moved down to bits 0-30, and go back above bit 0.
            return vsliq_n_u32(acc, turn(vshrq_n_u32(acc, 1), count), 1);
        }
        // Bits 0-30 turn, moved up to bits 1-31, and go back below bit 31.
        return vsriq_n_u32(acc, turn(vshlq_n_u32(acc, 1), count), 1);
    }

    // The 128-bit rotation's shift by `left` (0 to 31), the same in every lane: high times
    // 2^left plus low shifted right by 32 - left, a count of 32 clearing the lane.
    struct Count {
        Vec power;
        int32x4_t right;
    };
    static Count shiftCount(std::uint32_t left) {
        return {broadcast(1u << left), vdupq_n_s32(static_cast<std::int32_t>(left) - 32)};
    }
    static Vec shiftInto(Vec high, Vec low, const Count& count) {
        return vmlaq_u32(vshlq_u32(low, count.right), high, count.power);
    }

    // Transposes four registers of one block each into word k of the four blocks in
    // register k: pairs of words, then pairs of pairs.
    static void transpose(Vec& r0, Vec& r1, Vec& r2, Vec& r3) {
        const Vec words01Even = vtrn1q_u32(r0, r1);
        const Vec words01Odd = vtrn2q_u32(r0, r1);
        const Vec words23Even = vtrn1q_u32(r2, r3);
        const Vec words23Odd = vtrn2q_u32(r2, r3);
        r0 = pairs(vtrn1q_u64(halves(words01Even), halves(words23Even)));
        r1 = pairs(vtrn1q_u64(halves(words01Odd), halves(words23Odd)));
        r2 = pairs(vtrn2q_u64(halves(words01Even), halves(words23Even)));
        r3 = pairs(vtrn2q_u64(halves(words01Odd), halves(words23Odd)));
    }
    static uint64x2_t halves(Vec v) { return vreinterpretq_u64_u32(v); }
    static Vec pairs(uint64x2_t v) { return vreinterpretq_u32_u64(v); }
};

// Each lane set keeps eight registers through a half of the round function (its four words,
// the accumulator, the amount source and its two count words): three lane sets hold them in
// the 32 registers, with a few constants reloaded each round, where four would no longer hold
// the words. Not measured on ARM hardware: by instruction count two lane sets take 5% fewer
// per block than three, but a step's chain of five dependent instructions leaves a processor
// that issues four vector instructions a cycle idle with two.
constexpr std::size_t NEON_LANE_SETS = 3;

}  // namespace

void processBlocksNeon(const BulkSchedule& schedule, unsigned char* bytes, std::size_t blockCount) {
    processBlocksWith<Neon, NEON_LANE_SETS>(schedule, bytes, blockCount);
}

}  // namespace vorandel::kernels
