// What the files of src/cipher/ share among themselves and nothing outside the folder uses:
// the cipher's constants, the seven steps of each half of the round function, and the bulk
// schedule that the kernels run on (their signature: kernel_types.h). The folder's offer is
// cipher_context.h (the record and its operations, the reference) and bulk_transform.h (many
// blocks at a time).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cipher_context.h"

namespace vorandel {

// Only the low 7 bits of a rotation subkey count: the state turns by 0 to 127 bits.
inline constexpr std::uint32_t ROTATION_BITS = 0x7F;
inline constexpr std::int32_t WHITENING_KEY_COUNT = 4;
inline constexpr std::int32_t ROUND_KEY_COUNT = REGISTER_COUNT;
// Each half of the round function takes six of its twelve subkeys.
inline constexpr std::int32_t HALF_KEY_COUNT = ROUND_KEY_COUNT / 2;
inline constexpr std::int32_t LAST_SUBKEY = SUBKEY_COUNT - 1;
inline constexpr std::size_t BLOCK_WORDS = 4;
inline constexpr std::size_t WORD_BYTES = 4;

inline constexpr std::uint32_t BIT_0 = 1u;
inline constexpr std::uint32_t BIT_31 = 0x80000000u;
inline constexpr std::uint32_t LOW_31_BITS = 0x7FFFFFFFu;

// One step of a half of the round function: the bits of the amount source that give the
// rotation amount, which 31-bit rotation turns the accumulator, and whether a subkey is then
// added (every step but the last).
struct MixStep {
    std::uint32_t shift;
    std::uint32_t fieldMask;
    bool high;
    bool addsKey;
};

// The one table that the reference transform and every kernel take the steps from; the
// steps that add a key take the half's subkeys in order.
inline constexpr std::array<MixStep, 7> MIX_STEPS = {{
    {0, 0x1F, true, true},
    {5, 0x1F, false, true},
    {10, 0x1F, true, true},
    {15, 0x1F, false, true},
    {20, 0x0F, true, true},
    {24, 0x0F, false, true},
    {28, 0x0F, true, false},
}};

// The subkeys of one direction, already in the form and the order that direction uses them.
struct BulkSchedule {
    std::array<std::uint32_t, WHITENING_KEY_COUNT> firstWhitening;
    // The 128-bit rotation before each round and after the last one: 0 to 127 bits.
    std::array<std::uint32_t, ROUND_COUNT + 1> rotationBits;
    std::array<std::array<std::uint32_t, ROUND_KEY_COUNT>, ROUND_COUNT> roundKeys;
    std::array<std::uint32_t, WHITENING_KEY_COUNT> lastWhitening;
};

// Fetches the schedule into `schedule` through the record's own subkey fetch, so that both
// forms of the transform read the subkeys exactly alike; filled in place, so that no copy of
// it is left to wipe.
void makeBulkSchedule(const SubkeyTable& subkeys, Direction direction, BulkSchedule& schedule);

}  // namespace vorandel
