// What the two AVX-512 kernels do alike with 512-bit registers: sixteen blocks a register,
// loaded, stored, added, combined and transposed.
//
// In an unnamed namespace on purpose: each kernel file that includes it gets a copy of its
// own, compiled with that file's flags, so that the linker can never hand the kernel for
// plain AVX-512F a copy compiled for VBMI2.
#pragma once

// GCC 12's AVX-512 header starts many results from a self-initialised "undefined" register,
// which -Wuninitialized and -Wmaybe-uninitialized then report inside the header itself once
// the code is inlined (GCC bug 105593, mended in GCC 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>

namespace vorandel::kernels {

namespace {

struct Zmm {
    using Vec = __m512i;
    static constexpr std::size_t LANES = 16;

    // vpternlogd's table for "where c's bit is set, b's; elsewhere a's".
    static constexpr int SELECT_B_WHERE_C = 0xD8;
    // vpternlogd's table for "(a and b) or c".
    static constexpr int A_AND_B_OR_C = 0xEA;

    static Vec broadcast(std::uint32_t word) { return _mm512_set1_epi32(static_cast<int>(word)); }
    static Vec load(const unsigned char* bytes) { return _mm512_loadu_si512(bytes); }
    static void store(unsigned char* bytes, Vec v) { _mm512_storeu_si512(bytes, v); }
    static Vec add(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
    static Vec exclusiveOr(Vec a, Vec b) { return _mm512_xor_si512(a, b); }

    // The bits of `x` under `bits`, those of `turned` elsewhere: the bit a 31-bit rotation
    // leaves where it was.
    static Vec keepBits(Vec turned, Vec x, std::uint32_t bits) {
        return _mm512_ternarylogic_epi32(turned, x, broadcast(bits), SELECT_B_WHERE_C);
    }

    // The field of `fieldMask` bits `shift` up in each lane of `source`, moved to the lane's
    // low bits, for a shift that reads `countBits` of its count. What lies above the field
    // is cleared only where that shift would read it: nothing lies above a field at the top,
    // and a shift that takes its count modulo 32 reads only the low 5 bits.
    static Vec amountOf(Vec source, std::uint32_t shift, std::uint32_t fieldMask,
                        std::uint32_t countBits) {
        const Vec moved = _mm512_srli_epi32(source, shift);
        const bool readAboveField = ((~0u >> shift) & countBits & ~fieldMask) != 0;
        return readAboveField ? _mm512_and_si512(moved, broadcast(fieldMask)) : moved;
    }

    // Transposes four registers as 4x4 matrices of words, one in each 128-bit quarter: four
    // registers of four blocks each become word k of all sixteen blocks in register k.
    static void transpose(Vec& r0, Vec& r1, Vec& r2, Vec& r3) {
        const Vec low01 = _mm512_unpacklo_epi32(r0, r1);
        const Vec low23 = _mm512_unpacklo_epi32(r2, r3);
        const Vec high01 = _mm512_unpackhi_epi32(r0, r1);
        const Vec high23 = _mm512_unpackhi_epi32(r2, r3);
        r0 = _mm512_unpacklo_epi64(low01, low23);
        r1 = _mm512_unpackhi_epi64(low01, low23);
        r2 = _mm512_unpacklo_epi64(high01, high23);
        r3 = _mm512_unpackhi_epi64(high01, high23);
    }
};

}  // namespace

}  // namespace vorandel::kernels
