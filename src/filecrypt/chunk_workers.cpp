// The parallel part of a file operation: how the leading chunks of a large input are shared
// out among worker threads, and what bounds the threads and the memory they take.
//
// Chunks. A regular input is cut into chunks of TransferPlan::workerChunkBytes from its start,
// as many whole chunks as end before its last 16 bytes: the end of the file, with its
// padding, is always left to the sequential pass that follows. An input of fewer than
// MIN_SHARED_CHUNKS chunks is done faster on one thread than shared out, and is left whole
// to that pass.
//
// The ring and its slots. The chunks pass through a ring of slots, each a buffer of one chunk
// (ChunkRing). Chunk n goes into slot n modulo the number of slots. The workers take the
// chunks in order of offset, read each into its slot, at its own offset in the input, and
// transform it there; a chunk is taken only when its slot is free, that is when fewer chunks
// than there are slots are taken and not yet written. So the ring bounds the memory whatever
// the size of the file, and the chunk the writer waits for always has its slot.
//
// The ordered writer. Only the calling thread writes: it waits for chunk 0, 1, 2 and so on in
// turn, writes each at its own offset in the output, and frees its slot for the chunk that
// follows. A file takes its writes one at a time anyway, and workers queued on that inside the
// system spin there and burn processor time for nothing; here a worker that is ahead of the
// writer sleeps until a slot is free. Since the chunks are written in order, the failure
// reported is the one nearest the start of the file, as a single pass from the start would
// have found it, and every chunk before it has been written; a read error is a ReadFailed. A
// chunk that reads short ends the workers' share before it: the sequential pass then reads on
// from there, and finds out whether the file shrank or ends early as pseudo-files do. Once the
// writer stops, for whatever reason, the workers take no more chunks.
//
// Writeback and the early-sync thread. Each time another TransferPlan::writebackBytes are
// written, the writer asks the system to start writing them to the disk, without waiting
// (WritebackPacer, which the sequential pass shares): early enough that the disk never waits,
// in requests large enough for it. Where a limit leaves little memory beside the ring (less
// than BOUNDED_CACHE_ROOM: TransferPlan::boundsOutputCache), the ranges are a quarter of what
// it leaves, and the writer also waits for the range before to reach the disk and lets its
// pages go: otherwise the output's dirty pages fill a memory cgroup, and on a busy machine a
// kernel that cannot take them back in time kills the run. Each time another EARLY_SYNC_BYTES
// are written, the writer asks a thread of its own (BackgroundSync) to wait for what was
// written to reach the disk, its cache included: a virtual or caching disk may take the writes
// at once and only write them out when asked to sync; asked only at the end, it does all of
// that after the work is done. Asking never waits: a request while a sync runs is served once
// it ends. A sync that fails is not reported there, nor a write-back error that the pacer
// meets: the output remembers the first, and its commit fails.
//
// Threads that cannot be had. A worker whose thread cannot be started leaves its share to the
// others; with no worker at all, or no slot, nothing is done here and the sequential pass does
// it all. Without its thread the early sync does nothing, and the sync before the output is
// committed does it all.
//
// The bounds, as TransferPlan::forRoom sets them for the room and the processors that
// TransferPlan::forThisMachine finds. The ring takes at most RING_MEMORY_BYTES, and at most
// half the memory that the process's limits leave it, a memory cgroup's among them: the rest is
// for the page cache that the output fills, the threads and the program. Under a limit too
// tight for a ring of two chunks the single pass does it all. Of that memory the ring takes a
// slot for each worker and SLOTS_BESIDE_WORKERS more, the one being written and one finished
// ahead of it; no file gets more slots than it has chunks. Every slot is memory the system
// zeroes on the first touch, and a ring of as many slots as the workers need measured as fast
// as a larger one. There are as many workers as processors the process may run on, but no more
// than half the ring's slots: workers past that only wait for one, and measured slower than
// fewer. Even on one processor a worker thread helps: while the calling thread waits for the
// disk to take a chunk, the worker gets the next ones ready. WORKER_CHUNK_BYTES is one of the
// chunk sizes that ran alike where the disk, not the workers, set the pace: it needs less
// memory than the larger ones, and it is the smallest buffer that the Linux side asks huge
// pages for (allocateBulkBuffer). The sequential pass's pieces, SINGLE_PASS_PIECE_BYTES, stay
// small enough for the processor's cache.
//
// Where each is defined: MIN_SHARED_CHUNKS and EARLY_SYNC_BYTES below; RING_MEMORY_BYTES,
// SLOTS_BESIDE_WORKERS, WORKER_CHUNK_BYTES, SINGLE_PASS_PIECE_BYTES, WRITEBACK_BYTES and
// BOUNDED_CACHE_ROOM beside TransferPlan::forRoom in file_transfer.cpp, the one place that
// applies them; the fields they fill in TransferPlan (file_operations.h). The measurements
// behind each of them are in doc/performance.md ("The workers' bounds, as measured").
#include "chunk_workers.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cipher/block_bytes.h"

namespace vorandel {

namespace {

// Fewer than this many chunks are done faster on one thread than shared out.
constexpr std::uint64_t MIN_SHARED_CHUNKS = 2;

// And the early-sync thread is asked to sync each this many bytes.
constexpr std::uint64_t EARLY_SYNC_BYTES = 64 * 1024 * 1024;

// Starts up to `count` threads running `work`, each with a stack of its own for the
// interrupt cleanup; a thread that cannot be started leaves its share to the others. Joins
// them when it goes away.
class WorkerThreads {
  public:
    template <class Work>
    WorkerThreads(std::uint64_t count, Work work) {
        for (std::uint64_t i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([work] {
                    const platform::SignalStack signalStack;
                    work();
                    // The thread's stack outlives it, kept for the next thread.
                    platform::wipeUsedStack();
                });
            } catch (const std::exception&) {
                break;
            }
        }
    }
    ~WorkerThreads() {
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    bool any() const { return !threads_.empty(); }

  private:
    std::vector<std::thread> threads_;
};

// The early-sync thread: syncs the output when asked, while the writes go on.
class BackgroundSync {
  public:
    explicit BackgroundSync(platform::ReplacingOutput& output) : output_(output) {}
    // The thread, the last member, is joined after this has told it to end.
    ~BackgroundSync() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_one();
    }
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    void request() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            requested_ = true;
        }
        wake_.notify_one();
    }

  private:
    void run() noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return requested_ || ending_; });
            // A request made just before the end is still served: the sync at the commit
            // then has that much less to do.
            if (!requested_) {
                return;
            }
            requested_ = false;
            lock.unlock();
            output_.syncWritten();
            lock.lock();
        }
    }

    platform::ReplacingOutput& output_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool ending_ = false;
    const WorkerThreads thread_{1, [this] { run(); }};
};

// The leading chunks in the ring of slots, read and transformed by the workers and written in
// order by the calling thread.
class ChunkRing {
  public:
    ChunkRing(const BulkTransform& transform, platform::InputFile& input,
              platform::ReplacingOutput& output, WritebackPacer& writeback,
              std::uint64_t chunkCount, std::size_t chunkBytes)
        : transform_(transform),
          input_(input),
          output_(output),
          writeback_(writeback),
          chunkCount_(chunkCount),
          chunkBytes_(chunkBytes) {}

    // Makes up to `count` slots; false when not even one could be had.
    bool makeSlots(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Slot slot;
            slot.bytes = platform::allocateBulkBuffer(chunkBytes_);
            if (!slot.bytes) {
                break;
            }
            slots_.push_back(std::move(slot));
        }
        return !slots_.empty();
    }

    // Run by every worker: takes chunks until none are left or the writer has stopped.
    // Throws nothing, so that no thread can end the process.
    void work() noexcept {
        while (const std::optional<std::uint64_t> chunk = take()) {
            Slot& slot = slotOf(*chunk);
            int error = 0;
            const ChunkState state = readAndTransform(*chunk, slot.bytes.get(), error);
            const std::lock_guard<std::mutex> lock(mutex_);
            slot.state = state;
            slot.readError = error;
            slot.readyChunk = *chunk;
            chunkReady_.notify_one();
        }
    }

    // Run by the calling thread while the workers run: writes every chunk in order of offset
    // and starts its writeback, up to the first chunk that read short. The first chunk that
    // failed, to be read or to be written, is the result, as a single pass from the start would
    // have found it; the workers are then stopped.
    LeadingChunks writeInOrder(ProgressLine& progress) noexcept {
        BackgroundSync backgroundSync(output_);
        std::uint64_t chunk = 0;
        FileStatus status = FileStatus::Done;
        int readError = 0;
        for (; chunk < chunkCount_; ++chunk) {
            Slot& slot = slotOf(chunk);
            const ChunkState state = waitFor(chunk, slot);
            if (state == ChunkState::EndedEarly) {
                break;
            }
            readError = slot.readError;
            status = state == ChunkState::ReadFailed ? FileStatus::ReadFailed : write(chunk, slot);
            if (status != FileStatus::Done) {
                break;
            }
            progress.advance(chunkBytes_);
            syncNowAndThen(chunk, backgroundSync);
            const std::lock_guard<std::mutex> lock(mutex_);
            written_ = chunk + 1;
            // One slot is free, for one worker.
            slotFreed_.notify_one();
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        slotFreed_.notify_all();
        return {status, status == FileStatus::Done ? chunk * chunkBytes_ : 0,
                status == FileStatus::ReadFailed ? readError : 0};
    }

  private:
    // What a worker made of a chunk.
    enum class ChunkState {
        Transformed,
        EndedEarly,  // the input read short: the chunk is left to the sequential pass
        ReadFailed,
    };

    struct Slot {
        platform::BulkBuffer bytes;
        std::uint64_t readyChunk = UINT64_MAX;  // the chunk whose bytes the slot holds
        ChunkState state = ChunkState::Transformed;
        int readError = 0;  // the system's error when the read failed
    };

    Slot& slotOf(std::uint64_t chunk) { return slots_[chunk % slots_.size()]; }

    std::optional<std::uint64_t> take() {
        std::unique_lock<std::mutex> lock(mutex_);
        slotFreed_.wait(lock, [this] {
            return stopped_ || taken_ >= chunkCount_ || taken_ < written_ + slots_.size();
        });
        if (stopped_ || taken_ >= chunkCount_) {
            return std::nullopt;
        }
        return taken_++;
    }

    // Writes the chunk at its offset, and paces the writeback of what is written.
    FileStatus write(std::uint64_t chunk, const Slot& slot) {
        const std::uint64_t offset = chunk * chunkBytes_;
        if (!output_.writeAt(slot.bytes.get(), chunkBytes_, offset)) {
            return FileStatus::WriteFailed;
        }
        writeback_.writtenTo(offset + chunkBytes_);
        return FileStatus::Done;
    }

    // Asks for a sync each time another EARLY_SYNC_BYTES have been written.
    void syncNowAndThen(std::uint64_t chunk, BackgroundSync& backgroundSync) {
        const std::uint64_t end = (chunk + 1) * chunkBytes_;
        if (end % EARLY_SYNC_BYTES < chunkBytes_) {
            backgroundSync.request();
        }
    }

    ChunkState waitFor(std::uint64_t chunk, const Slot& slot) {
        std::unique_lock<std::mutex> lock(mutex_);
        chunkReady_.wait(lock, [&] { return slot.readyChunk == chunk; });
        return slot.state;
    }

    ChunkState readAndTransform(std::uint64_t chunk, unsigned char* buffer, int& error) {
        const platform::IoResult read = input_.readAt(buffer, chunkBytes_, chunk * chunkBytes_);
        if (read.failed) {
            error = read.error;
            return ChunkState::ReadFailed;
        }
        if (read.count < chunkBytes_) {
            return ChunkState::EndedEarly;
        }
        transform_.processBlocks(buffer, chunkBytes_ / BLOCK_BYTES);
        return ChunkState::Transformed;
    }

    const BulkTransform& transform_;
    platform::InputFile& input_;
    platform::ReplacingOutput& output_;
    WritebackPacer& writeback_;
    const std::uint64_t chunkCount_;
    const std::size_t chunkBytes_;
    std::vector<Slot> slots_;

    std::mutex mutex_;
    std::condition_variable slotFreed_;   // the writer is done with a chunk, or has stopped
    std::condition_variable chunkReady_;  // a worker has finished a chunk
    std::uint64_t taken_ = 0;             // chunks handed to workers
    std::uint64_t written_ = 0;           // chunks written, in order from the first
    bool stopped_ = false;
};

}  // namespace

std::uint64_t sharedLeadingBytes(std::uint64_t inputSize, const TransferPlan& plan) {
    if (plan.workerCount == 0 || inputSize < BLOCK_BYTES) {
        return 0;
    }
    const std::uint64_t chunkCount = (inputSize - BLOCK_BYTES) / plan.workerChunkBytes;
    return chunkCount < MIN_SHARED_CHUNKS ? 0 : chunkCount * plan.workerChunkBytes;
}

LeadingChunks processLeadingChunksOnWorkers(const BulkTransform& transform,
                                            platform::InputFile& input,
                                            platform::ReplacingOutput& output,
                                            WritebackPacer& writeback, const TransferPlan& plan,
                                            std::optional<std::uint64_t> inputSize,
                                            ProgressLine& progress) {
    const std::uint64_t leadingBytes = inputSize ? sharedLeadingBytes(*inputSize, plan) : 0;
    if (leadingBytes == 0) {
        return {FileStatus::Done, 0, 0};
    }
    const std::uint64_t chunkCount = leadingBytes / plan.workerChunkBytes;
    ChunkRing ring(transform, input, output, writeback, chunkCount, plan.workerChunkBytes);
    if (!ring.makeSlots(std::min<std::uint64_t>(chunkCount, plan.ringSlotCount))) {
        return {FileStatus::Done, 0, 0};
    }
    LeadingChunks done{FileStatus::Done, 0, 0};
    {
        const WorkerThreads workers(std::min<std::uint64_t>(plan.workerCount, chunkCount),
                                    [&ring] { ring.work(); });
        if (!workers.any()) {
            return {FileStatus::Done, 0, 0};
        }
        done = ring.writeInOrder(progress);
    }
    if (done.status != FileStatus::Done) {
        return done;
    }
    if (!input.seekTo(done.doneBytes)) {
        return {FileStatus::ReadFailed, 0, platform::lastSystemError()};
    }
    if (!output.seekTo(done.doneBytes)) {
        return {FileStatus::WriteFailed, 0, 0};
    }
    return done;
}

}  // namespace vorandel
