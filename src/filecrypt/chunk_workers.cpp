#include "chunk_workers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "cipher/block_bytes.h"

namespace vorandel {

namespace {

// Fewer than this many chunks are done faster on one thread than shared out.
constexpr std::uint64_t MIN_SHARED_CHUNKS = 2;

// The chunks of the leading bytes, handed out in order of offset to whichever worker asks
// next, and the failure nearest the start of the file.
class ChunkQueue {
  public:
    ChunkQueue(const BulkTransform& transform, platform::InputFile& input,
               platform::ReplacingOutput& output, std::uint64_t chunkCount, std::size_t chunkBytes)
        : transform_(transform),
          input_(input),
          output_(output),
          chunkCount_(chunkCount),
          chunkBytes_(chunkBytes) {}

    // Run by every worker: takes chunks until none are left or one has failed. A worker that
    // cannot have its buffer takes none. Throws nothing, so that no thread can end the
    // process.
    void work() noexcept {
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[chunkBytes_]);
        if (!buffer) {
            return;
        }
        while (const std::optional<std::uint64_t> chunk = take()) {
            const FileStatus status = processChunk(*chunk, buffer.get());
            if (status != FileStatus::Done) {
                fail(*chunk, status);
            }
        }
    }

    FileStatus result() const { return failure_.status(); }

    // False when no worker could have a buffer, so that no chunk was even taken.
    bool allTaken() const { return next_.load() >= chunkCount_; }

  private:
    std::optional<std::uint64_t> take() {
        if (failed_.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        const std::uint64_t chunk = next_.fetch_add(1, std::memory_order_relaxed);
        return chunk < chunkCount_ ? std::optional<std::uint64_t>(chunk) : std::nullopt;
    }

    FileStatus processChunk(std::uint64_t chunk, unsigned char* buffer) {
        const std::uint64_t offset = chunk * chunkBytes_;
        const platform::ReadResult read = input_.readAt(buffer, chunkBytes_, offset);
        if (read.failed || read.count < chunkBytes_) {
            return FileStatus::ReadFailed;
        }
        transform_.processBlocks(buffer, chunkBytes_ / BLOCK_BYTES);
        if (!output_.writeAt(buffer, chunkBytes_, offset)) {
            return FileStatus::WriteFailed;
        }
        output_.startWriteback(offset, chunkBytes_);
        return FileStatus::Done;
    }

    // Chunks are handed out in order, so every chunk before a failed one has been taken
    // and is finished before the workers are joined: the failure kept is the one nearest
    // the start.
    void fail(std::uint64_t chunk, FileStatus status) {
        failed_.store(true, std::memory_order_relaxed);
        failure_.record(chunk, status);
    }

    const BulkTransform& transform_;
    platform::InputFile& input_;
    platform::ReplacingOutput& output_;
    const std::uint64_t chunkCount_;
    const std::size_t chunkBytes_;

    std::atomic<std::uint64_t> next_{0};
    std::atomic<bool> failed_{false};
    EarliestFailure failure_;
};

}  // namespace

void EarliestFailure::record(std::uint64_t chunk, FileStatus status) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (chunk < chunk_) {
        chunk_ = chunk;
        status_ = status;
    }
}

FileStatus EarliestFailure::status() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::uint64_t sharedLeadingBytes(std::uint64_t inputBytes, const TransferPlan& plan) {
    if (plan.workerCount < 2 || inputBytes < BLOCK_BYTES) {
        return 0;
    }
    const std::uint64_t chunkCount = (inputBytes - BLOCK_BYTES) / plan.workerChunkBytes;
    return chunkCount < MIN_SHARED_CHUNKS ? 0 : chunkCount * plan.workerChunkBytes;
}

FileStatus processLeadingChunksOnWorkers(const BulkTransform& transform, platform::InputFile& input,
                                         platform::ReplacingOutput& output,
                                         const TransferPlan& plan,
                                         std::optional<std::uint64_t> inputBytes,
                                         std::uint64_t& doneBytes) {
    doneBytes = 0;
    const std::uint64_t leadingBytes = inputBytes ? sharedLeadingBytes(*inputBytes, plan) : 0;
    if (leadingBytes == 0) {
        return FileStatus::Done;
    }
    const std::uint64_t chunkCount = leadingBytes / plan.workerChunkBytes;
    ChunkQueue queue(transform, input, output, chunkCount, plan.workerChunkBytes);

    const std::uint64_t helperCount = std::min<std::uint64_t>(plan.workerCount, chunkCount) - 1;
    std::vector<std::thread> helpers;
    for (std::uint64_t i = 0; i < helperCount; ++i) {
        // A thread that cannot be started, or had, leaves its share to the others.
        try {
            helpers.emplace_back([&queue] { queue.work(); });
        } catch (const std::exception&) {
            break;
        }
    }
    queue.work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (queue.result() != FileStatus::Done) {
        return queue.result();
    }
    if (!queue.allTaken()) {
        return FileStatus::Done;
    }
    if (!input.seekTo(leadingBytes)) {
        return FileStatus::ReadFailed;
    }
    if (!output.seekTo(leadingBytes)) {
        return FileStatus::WriteFailed;
    }
    doneBytes = leadingBytes;
    return FileStatus::Done;
}

}  // namespace vorandel
