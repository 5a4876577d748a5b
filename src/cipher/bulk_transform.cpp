// The bulk transform's schedule and the one place that picks a kernel for this processor.
#include "bulk_transform.h"

#include <algorithm>

#include "cipher_internal.h"
#include "platform/secret_wipe.h"

#if defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace vorandel {

#if defined(VORANDEL_HAVE_AVX2_KERNEL)
namespace {

// AVX2 needs both the instructions and an operating system that saves the 256-bit
// registers; the compilers' CPU checks test both.
bool processorHasAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("avx2");
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    int registers[4];
    __cpuid(registers, 1);
    const bool osSavesYmm = (registers[2] & (1 << 27)) != 0 && (_xgetbv(0) & 0x6) == 0x6;
    __cpuidex(registers, 7, 0);
    return osSavesYmm && (registers[1] & (1 << 5)) != 0;
#else
    return false;
#endif
}

}  // namespace
#endif

void makeBulkSchedule(const SubkeyTable& subkeys, Direction direction, BulkSchedule& schedule) {
    CipherContext record{};
    const platform::WipedOnLeaving recordWiped(&record, sizeof record);
    record.subkeys = subkeys;
    record.cursor = direction == ENCRYPT ? 0 : SUBKEY_COUNT - 1;
    auto fetch = [&](std::int32_t count) {
        record.fetchSubkeys(direction, count);
        return record.registers.begin();
    };

    std::copy_n(fetch(WHITENING_KEY_COUNT), WHITENING_KEY_COUNT, schedule.firstWhitening.begin());
    for (int round = 0; round < ROUND_COUNT; ++round) {
        schedule.rotationBits[round] = *fetch(1) & ROTATION_BITS;
        std::copy_n(fetch(ROUND_KEY_COUNT), ROUND_KEY_COUNT, schedule.roundKeys[round].begin());
    }
    schedule.rotationBits[ROUND_COUNT] = *fetch(1) & ROTATION_BITS;
    std::copy_n(fetch(WHITENING_KEY_COUNT), WHITENING_KEY_COUNT, schedule.lastWhitening.begin());
}

bool isAvailable(BulkVariant variant) {
    switch (variant) {
        case BulkVariant::Portable:
            return true;
        case BulkVariant::Avx2:
#if defined(VORANDEL_HAVE_AVX2_KERNEL)
            return processorHasAvx2();
#else
            return false;
#endif
    }
    return false;
}

BulkVariant fastestVariant() {
    static const BulkVariant fastest =
        isAvailable(BulkVariant::Avx2) ? BulkVariant::Avx2 : BulkVariant::Portable;
    return fastest;
}

BulkTransform::BulkTransform(const SubkeyTable& subkeys, Direction direction, BulkVariant variant)
    : schedule_(std::make_unique<BulkSchedule>()),
      variant_(isAvailable(variant) ? variant : BulkVariant::Portable),
      kernel_(kernels::processBlocksPortable) {
    makeBulkSchedule(subkeys, direction, *schedule_);
#if defined(VORANDEL_HAVE_AVX2_KERNEL)
    if (variant_ == BulkVariant::Avx2) {
        kernel_ = kernels::processBlocksAvx2;
    }
#endif
}

BulkTransform::~BulkTransform() {
    platform::wipeSecret(*schedule_);
}

void BulkTransform::processBlocks(unsigned char* bytes, std::size_t blockCount) const {
    kernel_(*schedule_, bytes, blockCount);
}

}  // namespace vorandel
