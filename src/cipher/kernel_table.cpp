// The rows of the kernel table, the declaration of each SIMD kernel, and the processor test
// of each kernel. A kernel's file is compiled with its own instruction-set flags
// (cmake/SimdKernels.cmake), and the compiler may use anything those flags allow anywhere in
// it, so each test asks for all of that, not only for the instructions the kernel is written
// with.
#include "kernel_table.h"

#include <algorithm>

namespace vorandel {

namespace kernels {

// Each defined only in builds that compile its file (VORANDEL_HAVE_<NAME>_KERNEL), and
// callable only on processors that its row's test passes: AVX2; AVX-512F; AVX-512F with VBMI2;
// aarch64's Advanced SIMD.
void processBlocksAvx2(const BulkSchedule& schedule, unsigned char* bytes, std::size_t blockCount);
void processBlocksAvx512F(const BulkSchedule& schedule, unsigned char* bytes,
                          std::size_t blockCount);
void processBlocksAvx512Vbmi2(const BulkSchedule& schedule, unsigned char* bytes,
                              std::size_t blockCount);
void processBlocksNeon(const BulkSchedule& schedule, unsigned char* bytes, std::size_t blockCount);

}  // namespace kernels

namespace {

// GCC and Clang take -mavx2 to allow AVX2 and the extensions below it, BMI not among them,
// and -mavx512f to allow AVX2 too. MSVC's /arch:AVX2 lets it use BMI1 and BMI2 as well, and
// /arch:AVX512 stands for AVX-512 F, CD, BW, DQ and VL together.
#if defined(_MSC_VER)
constexpr bool ARCH_FLAGS_TAKE_NEIGHBOURS = true;
#else
constexpr bool ARCH_FLAGS_TAKE_NEIGHBOURS = false;
#endif

bool runsAnywhere(const ProcessorFeatures&) {
    return true;
}

[[maybe_unused]] bool runsAvx2Kernel(const ProcessorFeatures& processor) {
    return processor.avx2 && (!ARCH_FLAGS_TAKE_NEIGHBOURS || (processor.bmi1 && processor.bmi2));
}

[[maybe_unused]] bool runsAvx512FKernel(const ProcessorFeatures& processor) {
    const bool neighbours =
        processor.avx512cd && processor.avx512bw && processor.avx512dq && processor.avx512vl;
    return runsAvx2Kernel(processor) && processor.avx512f &&
           (!ARCH_FLAGS_TAKE_NEIGHBOURS || neighbours);
}

[[maybe_unused]] bool runsAvx512Vbmi2Kernel(const ProcessorFeatures& processor) {
    return runsAvx512FKernel(processor) && processor.avx512vbmi2;
}

[[maybe_unused]] bool runsNeonKernel(const ProcessorFeatures& processor) {
    return processor.advancedSimd;
}

}  // namespace

const std::vector<KernelRow>& kernelTable() {
    static const std::vector<KernelRow> table = {
#if defined(VORANDEL_HAVE_AVX512VBMI2_KERNEL)
        {BulkVariant::Avx512Vbmi2, "avx512vbmi2", runsAvx512Vbmi2Kernel,
         kernels::processBlocksAvx512Vbmi2},
#endif
#if defined(VORANDEL_HAVE_AVX512F_KERNEL)
        {BulkVariant::Avx512F, "avx512f", runsAvx512FKernel, kernels::processBlocksAvx512F},
#endif
#if defined(VORANDEL_HAVE_AVX2_KERNEL)
        {BulkVariant::Avx2, "avx2", runsAvx2Kernel, kernels::processBlocksAvx2},
#endif
#if defined(VORANDEL_HAVE_NEON_KERNEL)
        {BulkVariant::Neon, "neon", runsNeonKernel, kernels::processBlocksNeon},
#endif
        {BulkVariant::Portable, "portable", runsAnywhere, kernels::processBlocksPortable},
    };
    return table;
}

const KernelRow* rowOf(BulkVariant variant) {
    const std::vector<KernelRow>& table = kernelTable();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [variant](const KernelRow& r) { return r.variant == variant; });
    return row == table.end() ? nullptr : &*row;
}

std::vector<BulkVariant> builtVariants() {
    std::vector<BulkVariant> built;
    for (const KernelRow& row : kernelTable()) {
        built.push_back(row.variant);
    }
    return built;
}

const char* nameOf(BulkVariant variant) {
    const KernelRow* row = rowOf(variant);
    return row == nullptr ? "absent" : row->name;
}

std::vector<KernelCandidate> runnableKernels(const ProcessorFeatures& processor) {
    std::vector<KernelCandidate> runnable;
    for (const KernelRow& row : kernelTable()) {
        if (row.variant != BulkVariant::Portable && row.runsOn(processor)) {
            runnable.push_back({row.variant, row.kernel});
        }
    }
    return runnable;
}

}  // namespace vorandel
