// The bulk block transform: many consecutive 16-byte blocks of a buffer at a time, bit for
// bit what processBlock gives for each of them.
//
// processBlock fetches every subkey through the record and passes every operand through its
// fields, so it serves one block at a time. The bulk transform takes the subkeys once, in
// the form and order one direction uses them, and keeps the working state in registers; the
// blocks are independent of one another, so a variant can run many of them side by side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cipher_context.h"

namespace vorandel {

inline constexpr int ROUND_KEY_COUNT = 12;

// The subkeys of one direction, already in the form the steps of that direction use them.
struct BulkSchedule {
    std::array<std::uint32_t, 4> firstWhitening;
    // The 128-bit rotation before each round and after the last one: 0 to 127 bits.
    std::array<std::uint32_t, ROUND_COUNT + 1> rotationBits;
    std::array<std::array<std::uint32_t, ROUND_KEY_COUNT>, ROUND_COUNT> roundKeys;
    std::array<std::uint32_t, 4> lastWhitening;
};

// Fetches the schedule through the record's own subkey fetch, so that both forms of the
// transform read the subkeys exactly alike.
BulkSchedule makeBulkSchedule(const SubkeyTable& subkeys, Direction direction);

enum class BulkVariant {
    Portable,  // plain C++, any processor
    Avx2,      // eight blocks across the lanes of 256-bit registers
};

// Whether this build has the variant and this processor can run it.
bool isAvailable(BulkVariant variant);

// The fastest variant this processor runs, found once and then kept.
BulkVariant fastestVariant();

class BulkTransform {
  public:
    BulkTransform(const SubkeyTable& subkeys, Direction direction,
                  BulkVariant variant = fastestVariant());

    // Transforms `blockCount` consecutive 16-byte blocks of `bytes` in place. Any alignment.
    void apply(unsigned char* bytes, std::size_t blockCount) const;

    BulkVariant variant() const { return variant_; }

  private:
    using Kernel = void (*)(const BulkSchedule&, unsigned char*, std::size_t);

    BulkSchedule schedule_;
    BulkVariant variant_;
    Kernel kernel_;
};

}  // namespace vorandel
