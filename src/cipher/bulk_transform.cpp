// The bulk transform's schedule and the one place that picks a kernel for this processor,
// from the rows of the kernel table.
#include "bulk_transform.h"

#include <algorithm>
#include <vector>

#include "cipher_internal.h"
#include "kernel_proof.h"
#include "platform/secret_wipe.h"

namespace vorandel {

namespace {

// Asked once per process, at the first transform: which processor it runs on does not
// change, and the proof is not run again.
const std::vector<BulkVariant>& availableVariants() {
    // Initialising a function-local static is thread-safe: callers that arrive during the first
    // run wait for it.
    static const std::vector<BulkVariant> available =
        provenVariants(runnableKernels(processorFeatures()));
    return available;
}

}  // namespace

// The fetches use up the whole table: 4 + 4 * (1 + 12) + 1 + 4 = 61 subkeys. Each one moves the
// cursor, so their order here decides which subkey lands where.
void makeBulkSchedule(const SubkeyTable& subkeys, Direction direction, BulkSchedule& schedule) {
    CipherContext record{};
    const platform::WipedOnLeaving recordWiped(&record, sizeof record);
    record.subkeys = subkeys;
    record.cursor = direction == ENCRYPT ? 0 : LAST_SUBKEY;
    auto fetch = [&](std::int32_t count) {
        record.fetchSubkeys(direction, count);
        // Every fetch refills the same registers, so its result must be copied out before the next
        // one.
        return record.registers.begin();
    };

    std::copy_n(fetch(WHITENING_KEY_COUNT), WHITENING_KEY_COUNT, schedule.firstWhitening.begin());
    for (int round = 0; round < ROUND_COUNT; ++round) {
        // The mask keeps the amount within 0 to 127, as the kernels' rotation expects; 128 would
        // become 0.
        schedule.rotationBits[round] = *fetch(1) & ROTATION_BITS;
        std::copy_n(fetch(ROUND_KEY_COUNT), ROUND_KEY_COUNT, schedule.roundKeys[round].begin());
    }
    schedule.rotationBits[ROUND_COUNT] = *fetch(1) & ROTATION_BITS;
    std::copy_n(fetch(WHITENING_KEY_COUNT), WHITENING_KEY_COUNT, schedule.lastWhitening.begin());
}

bool isAvailable(BulkVariant variant) {
    const std::vector<BulkVariant>& available = availableVariants();
    return std::find(available.begin(), available.end(), variant) != available.end();
}

BulkVariant fastestVariant() {
    // The list is ordered fastest first and must not be empty here.
    return availableVariants().front();
}

// An unavailable variant falls back to the portable one, so variant() can differ from the request.
// kernel_ is looked up from variant_, which must stay declared before it.
BulkTransform::BulkTransform(const SubkeyTable& subkeys, Direction direction, BulkVariant variant)
    : schedule_(std::make_unique<BulkSchedule>()),
      variant_(isAvailable(variant) ? variant : BulkVariant::Portable),
      kernel_(rowOf(variant_)->kernel) {
    // Comes before the fill, so the pages are covered before any subkey is written to them.
    platform::keepOutOfSwap(schedule_.get(), sizeof *schedule_);
    makeBulkSchedule(subkeys, direction, *schedule_);
}

BulkTransform::~BulkTransform() {
    // The destructor's body runs before schedule_ frees its memory, so the wipe still reaches live
    // storage.
    platform::wipeSecret(*schedule_);
}

void BulkTransform::processBlocks(unsigned char* bytes, std::size_t blockCount) const {
    kernel_(*schedule_, bytes, blockCount);
}

}  // namespace vorandel
