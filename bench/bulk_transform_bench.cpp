// Bytes per second of each bulk kernel beside the reference processBlock loop, on one core,
// over a buffer that stays in the processor's cache.
#include <benchmark/benchmark.h>

#include <vector>

#include "cipher/block_bytes.h"
#include "cipher/bulk_transform.h"
#include "reference.h"

namespace vorandel {
namespace {

constexpr std::size_t BUFFER_BYTES = 64 * 1024;

SubkeyTable benchmarkSubkeys() {
    return reference::expandedKey({0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210});
}

std::vector<unsigned char> benchmarkBuffer() {
    std::vector<unsigned char> buffer(BUFFER_BYTES);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    return buffer;
}

Direction directionOf(const benchmark::State& state) {
    return state.range(0) == 0 ? ENCRYPT : DECRYPT;
}

void referenceLoop(benchmark::State& state) {
    const SubkeyTable subkeys = benchmarkSubkeys();
    const Direction direction = directionOf(state);
    std::vector<unsigned char> buffer = benchmarkBuffer();
    for (auto _ : state) {
        reference::processBlocks(subkeys, buffer.data(), buffer.size(), direction);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void bulkKernel(benchmark::State& state, BulkVariant variant) {
    if (!isAvailable(variant)) {
        state.SkipWithError("this build or processor has no such kernel");
        return;
    }
    const BulkTransform transform(benchmarkSubkeys(), directionOf(state), variant);
    std::vector<unsigned char> buffer = benchmarkBuffer();
    for (auto _ : state) {
        transform.processBlocks(buffer.data(), buffer.size() / BLOCK_BYTES);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void portableKernel(benchmark::State& state) {
    bulkKernel(state, BulkVariant::Portable);
}

void avx2Kernel(benchmark::State& state) {
    bulkKernel(state, BulkVariant::Avx2);
}

// Argument 0 encrypts, 1 decrypts.
BENCHMARK(referenceLoop)->ArgName("decrypt")->Arg(0)->Arg(1);
BENCHMARK(portableKernel)->ArgName("decrypt")->Arg(0)->Arg(1);
BENCHMARK(avx2Kernel)->ArgName("decrypt")->Arg(0)->Arg(1);

}  // namespace
}  // namespace vorandel

BENCHMARK_MAIN();
