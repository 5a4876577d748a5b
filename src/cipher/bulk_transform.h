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

#include "cipher_context.h"
#include "kernel_table.h"

namespace vorandel {

// The variants, their names and the order of the build's kernels are the kernel table's
// (kernel_table.h: builtVariants, nameOf); what is chosen here is which of them runs.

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
    std::unique_ptr<BulkSchedule> schedule_;  // wiped when the transform goes
    BulkVariant variant_;
    kernels::Kernel kernel_;
};

}  // namespace vorandel
