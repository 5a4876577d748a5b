// The AVX2 kernel of the bulk transform: eight blocks across the 32-bit lanes of 256-bit
// registers, and several such lane sets side by side. This is the only file compiled with
// -mavx2; it runs only where the processor check has found AVX2.
//
// The 31-bit rotations take their amounts from the data, so every lane turns by its own
// amount: the per-lane variable shifts do that. The 128-bit rotations turn by an amount
// fixed by the key, the same in every lane.
#include <immintrin.h>

#include "bulk_lanes.h"

namespace vorandel::kernels {

namespace {

struct Avx2 {
    using Vec = __m256i;
    static constexpr std::size_t LANES = 8;

    static Vec broadcast(std::uint32_t word) { return _mm256_set1_epi32(static_cast<int>(word)); }
    static Vec load(const unsigned char* bytes) {
        return _mm256_loadu_si256(reinterpret_cast<const Vec*>(bytes));
    }
    static void store(unsigned char* bytes, Vec v) {
        _mm256_storeu_si256(reinterpret_cast<Vec*>(bytes), v);
    }
    static Vec add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
    static Vec exclusiveOr(Vec a, Vec b) { return _mm256_xor_si256(a, b); }

    // The 31-bit rotations as in the portable kernel, with an amount n (0 to 31) per lane.
    static Vec rotateHigh31(Vec x, Vec n) {
        const Vec bit0 = broadcast(BIT_0);
        const Vec field = _mm256_andnot_si256(bit0, x);
        const Vec back = _mm256_sub_epi32(broadcast(31), n);
        const Vec wrapped = _mm256_andnot_si256(bit0, _mm256_srlv_epi32(field, back));
        const Vec turned = _mm256_or_si256(_mm256_sllv_epi32(field, n), wrapped);
        return _mm256_or_si256(turned, _mm256_and_si256(x, bit0));
    }

    static Vec rotateLow31(Vec x, Vec n) {
        const Vec low31 = broadcast(LOW_31_BITS);
        const Vec field = _mm256_and_si256(x, low31);
        const Vec back = _mm256_sub_epi32(broadcast(31), n);
        const Vec shifted = _mm256_and_si256(_mm256_sllv_epi32(field, n), low31);
        const Vec turned = _mm256_or_si256(shifted, _mm256_srlv_epi32(field, back));
        return _mm256_or_si256(turned, _mm256_andnot_si256(low31, x));
    }

    static Vec mixStep(Vec acc, Vec source, const MixStep& mix) {
        const Vec shifted = _mm256_srli_epi32(source, static_cast<int>(mix.shift));
        const Vec amount = _mm256_and_si256(shifted, broadcast(mix.fieldMask));
        return mix.high ? rotateHigh31(acc, amount) : rotateLow31(acc, amount);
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
        return _mm256_or_si256(_mm256_sll_epi32(high, count.left),
                               _mm256_srl_epi32(low, count.right));
    }

    // Transposes four registers as 4x4 matrices of words, one in each 128-bit half: four
    // registers of two blocks each become word k of all eight blocks in register k.
    static void transpose(Vec& r0, Vec& r1, Vec& r2, Vec& r3) {
        const Vec low01 = _mm256_unpacklo_epi32(r0, r1);
        const Vec low23 = _mm256_unpacklo_epi32(r2, r3);
        const Vec high01 = _mm256_unpackhi_epi32(r0, r1);
        const Vec high23 = _mm256_unpackhi_epi32(r2, r3);
        r0 = _mm256_unpacklo_epi64(low01, low23);
        r1 = _mm256_unpackhi_epi64(low01, low23);
        r2 = _mm256_unpacklo_epi64(high01, high23);
        r3 = _mm256_unpackhi_epi64(high01, high23);
    }
};

// Lane sets side by side keep the vector units busy while each waits on its own serial
// chain of steps. Measured on a Zen 5, four ran 1.6 times as fast as two, and five no faster
// than four; on a Zen 2, whose variable shifts take two cycles each and set the pace there,
// a third had brought nothing, so four costs it nothing either.
constexpr std::size_t AVX2_LANE_SETS = 4;

}  // namespace

void processBlocksAvx2(const BulkSchedule& schedule, unsigned char* bytes, std::size_t blockCount) {
    processBlocksWith<Avx2, AVX2_LANE_SETS>(schedule, bytes, blockCount);
}

}  // namespace vorandel::kernels
