// Key schedule: the 61 subkeys grow from repeated squares of the master key's 16-bit pieces.
#include "cipher_context.h"
#include "platform/secret_wipe.h"

namespace vorandel {

namespace {

constexpr std::uint32_t KEY_ADD_A = 0xd67ff843;
constexpr std::uint32_t KEY_ADD_B = 0x090014bf;
constexpr int PIECE_COUNT = 8;
constexpr int GENERATION_COUNT = 7;
constexpr int FINAL_SUBKEY_COUNT = 5;

// Squares in unsigned 32-bit arithmetic: a uint16_t would be promoted to int, and 65535
// squared overflows int.
std::uint32_t squarePlus(std::uint32_t piece, std::uint32_t addend) {
    return piece * piece + addend;
}

// The two inner bytes (bits 23..8), which makeSubkey leaves unused, seed the next value.
std::uint32_t renew(std::uint32_t value, std::uint32_t addend) {
    return squarePlus((value >> 8) & 0xffffu, addend);
}

}  // namespace

std::uint32_t CipherContext::makeSubkey(std::uint32_t a, std::uint32_t b) const {
    return ((a & 0xffu) << 24) | ((a >> 24) << 16) | ((b & 0xffu) << 8) | (b >> 24);
}

void CipherContext::expandKey() {
    cursor = 0;

    std::array<std::uint32_t, PIECE_COUNT> valueA{};
    std::array<std::uint32_t, PIECE_COUNT> valueB{};
    // Both grow from the master key: they go with it.
    const platform::WipedOnLeaving valueAWiped(valueA.data(), sizeof valueA);
    const platform::WipedOnLeaving valueBWiped(valueB.data(), sizeof valueB);
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t high = masterKey[k] >> 16;
        const std::uint32_t low = masterKey[k] & 0xffffu;
        valueA[2 * k] = squarePlus(high, KEY_ADD_A);
        valueB[2 * k] = squarePlus(high, KEY_ADD_B);
        valueA[2 * k + 1] = squarePlus(low, KEY_ADD_A);
        valueB[2 * k + 1] = squarePlus(low, KEY_ADD_B);
    }

    for (int generation = 0; generation < GENERATION_COUNT; ++generation) {
        for (int i = 0; i < PIECE_COUNT; ++i) {
            subkeys[PIECE_COUNT * generation + i] =
                makeSubkey(valueA[i], valueB[(i + 1) % PIECE_COUNT]);
        }
        for (int i = 0; i < PIECE_COUNT; ++i) {
            valueA[i] = renew(valueA[i], KEY_ADD_A);
            valueB[i] = renew(valueB[i], KEY_ADD_B);
        }
    }

    const int finalStart = PIECE_COUNT * GENERATION_COUNT;
    for (int i = 0; i < FINAL_SUBKEY_COUNT; ++i) {
        subkeys[finalStart + i] = makeSubkey(valueA[i], valueB[i + 1]);
    }
}

}  // namespace vorandel
