// The seven steps of each half of the round function, the one table that the reference
// transform and every kernel take them from.
#pragma once

#include <array>
#include <cstdint>

namespace vorandel {

// Which bits of the amount source give the rotation amount, and which 31-bit rotation turns
// the accumulator. Every step but the last then adds one subkey.
struct MixStep {
    std::uint32_t shift;
    std::uint32_t fieldMask;
    bool high;
};

inline constexpr std::array<MixStep, 7> MIX_STEPS = {{
    {0, 0x1F, true},
    {5, 0x1F, false},
    {10, 0x1F, true},
    {15, 0x1F, false},
    {20, 0x0F, true},
    {24, 0x0F, false},
    {28, 0x0F, true},
}};

}  // namespace vorandel
