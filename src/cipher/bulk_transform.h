// The bulk block transform: many consecutive 16-byte blocks of a buffer at a time, bit for
// bit what processBlock gives for each of them.
//
// processBlock fetches every subkey through the record and passes every operand through its
// fields, so it serves one block at a time. The bulk transform takes the subkeys once, in
// the form and order one direction uses them, and keeps the working state in registers; the
// blocks are independent of one another, so a variant can run many of them side by side.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "cipher_context.h"

namespace vorandel {

struct BulkSchedule;

enum class BulkVariant {
    Portable,     // plain C++, any processor
    Avx2,         // x86: eight blocks across the lanes of 256-bit registers
    Avx512F,      // x86: sixteen blocks across the lanes of 512-bit registers
    Avx512Vbmi2,  // x86: the same, each 31-bit rotation one concatenating shift
    Neon,         // aarch64: four blocks across the lanes of 128-bit Advanced SIMD registers
};

// The variants this build has, the fastest first and the portable one last; the order of the
// kernel table (kernel_table.h).
std::vector<BulkVariant> builtVariants();

// "portable", "avx2", "avx512f", "avx512vbmi2" or "neon"; "absent" for a variant this build
// lacks.
const char* nameOf(BulkVariant variant);

// Whether this build has the variant, this processor can run it, and its kernel gave what
// the portable kernel gives when it was tried at start-up. Found once and then kept.
bool isAvailable(BulkVariant variant);

// The fastest variant available.
BulkVariant fastestVariant();

class BulkTransform {
  public:
    BulkTransform(const SubkeyTable& subkeys, Direction direction,
                  BulkVariant variant = fastestVariant());
    ~BulkTransform();
    BulkTransform(const BulkTransform&) = delete;
    BulkTransform& operator=(const BulkTransform&) = delete;

    // Processes `blockCount` consecutive 16-byte blocks of `bytes` in place, as processBlock
    // would each of them. Any alignment.
    void processBlocks(unsigned char* bytes, std::size_t blockCount) const;

    BulkVariant variant() const { return variant_; }

    // The schedule, where it lies: for the test that checks that every page of it is kept out
    // of the swap.
    const BulkSchedule& schedule() const { return *schedule_; }

  private:
    using Kernel = void (*)(const BulkSchedule&, unsigned char*, std::size_t);

    std::unique_ptr<BulkSchedule> schedule_;  // wiped when the transform goes
    BulkVariant variant_;
    Kernel kernel_;
};

}  // namespace vorandel
