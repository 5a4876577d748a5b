// Bytes per second of each bulk kernel beside the reference processBlock loop, on one core,
// over a buffer that stays in the processor's cache; the context names the kernel the program
// chooses on this machine. Every kernel of the build is listed; one that this processor does
// not run is reported skipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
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
        state.SkipWithError("this processor does not run this kernel");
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

// Argument 0 encrypts, 1 decrypts.
void registerBenchmarks() {
    benchmark::RegisterBenchmark("referenceLoop", referenceLoop)
        ->ArgName("decrypt")
        ->Arg(0)
        ->Arg(1);
    for (BulkVariant variant : builtVariants()) {
        const std::string name = std::string("kernel/") + nameOf(variant);
        benchmark::RegisterBenchmark(name.c_str(), bulkKernel, variant)
            ->ArgName("decrypt")
            ->Arg(0)
            ->Arg(1);
    }
}

}  // namespace
}  // namespace vorandel

// "--print-kernel" prints the name of the kernel the program would use here, and nothing else:
// for the scripts that put it beside their figures.
int main(int argumentCount, char** arguments) {
    if (argumentCount == 2 && std::string(arguments[1]) == "--print-kernel") {
        std::printf("%s\n", vorandel::nameOf(vorandel::fastestVariant()));
        return 0;
    }
    benchmark::Initialize(&argumentCount, arguments);
    if (benchmark::ReportUnrecognizedArguments(argumentCount, arguments)) {
        return 1;
    }
    // The kernel the program itself would use here, for the reader of the figures.
    benchmark::AddCustomContext("vorandel_kernel", vorandel::nameOf(vorandel::fastestVariant()));
    vorandel::registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
