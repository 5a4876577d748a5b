#include "file_transfer.h"

#include <algorithm>

#include "chunk_workers.h"
#include "keystore/key_file.h"
#include "platform/paths.h"

namespace vorandel {

namespace {

// How a run shares out its work, and what each of these figures bounds: the note at the top
// of chunk_workers.cpp; the measurements behind them: doc/performance.md.
constexpr std::size_t SINGLE_PASS_PIECE_BYTES = 128 * 1024;
constexpr std::size_t WORKER_CHUNK_BYTES = 2 * 1024 * 1024;
constexpr std::size_t RING_MEMORY_BYTES = 32 * 1024 * 1024;
constexpr unsigned SLOTS_BESIDE_WORKERS = 2;
constexpr std::uint64_t WRITEBACK_BYTES = 16 * 1024 * 1024;
// Below this much memory left beside the ring, the output's cache is bounded.
constexpr std::uint64_t BOUNDED_CACHE_ROOM = 4 * WRITEBACK_BYTES;

}  // namespace

TransferPlan TransferPlan::forThisMachine() {
    return forRoom(platform::availableMemoryBytes(), platform::usableProcessorCount());
}

// The ring's memory, its slots and the workers, and the output's writeback, as the note at the
// top of chunk_workers.cpp explains them.
TransferPlan TransferPlan::forRoom(std::uint64_t room, unsigned processors) {
    const std::uint64_t ringBytes = std::min<std::uint64_t>(RING_MEMORY_BYTES, room / 2);
    const auto roomForSlots = static_cast<unsigned>(ringBytes / WORKER_CHUNK_BYTES);
    const unsigned workers = roomForSlots < 2 ? 0 : std::min(processors, roomForSlots / 2);
    const unsigned slots = std::min(roomForSlots, workers + SLOTS_BESIDE_WORKERS);
    const std::uint64_t cacheRoom = room - std::uint64_t{slots} * WORKER_CHUNK_BYTES;
    return {fastestVariant(),
            SINGLE_PASS_PIECE_BYTES,
            WORKER_CHUNK_BYTES,
            workers,
            slots,
            std::clamp<std::uint64_t>(cacheRoom / 4, SINGLE_PASS_PIECE_BYTES, WRITEBACK_BYTES),
            cacheRoom < BOUNDED_CACHE_ROOM};
}

FileTransfer::FileTransfer(const SubkeyTable& subkeys, Direction direction,
                           const TransferPlan& plan)
    : transform_(subkeys, direction, plan.variant),
      plan_(plan),
      keepsReplacedFile_(direction == DECRYPT) {}

FileStatus FileTransfer::start(const char* inputName, const std::string& outputName) {
    outputName_ = outputName;
    const FileStatus opened = open(inputName, outputName);
    return opened == FileStatus::Done ? processLeadingChunks() : opened;
}

FileStatus FileTransfer::open(const char* inputName, const std::string& outputName) {
    inputName_ = inputName;
    input_.emplace(inputName);
    if (!input_->isOpen()) {
        return FileStatus::OpenFailed;
    }
    // Replacing the target would otherwise destroy the very file being read.
    if (input_->isSameFileAs(outputName.c_str())) {
        return FileStatus::OutputIsInput;
    }
    // The target under the name the system keeps it by: a short name (VORA~MOR.MAS) of the key
    // file or of a backup is that file, and the file keeps its name when it is replaced.
    const std::string target = platform::storedFileName(outputName);
    // Never readable by more people than the input is; a key file by its owner alone.
    keyOutput_ = isKeyFileName(platform::fileNameOf(target));
    output_.emplace(target.c_str(), keyOutput_ ? platform::OWNER_ONLY : input_->outputAccess(),
                    &*input_);
    if (!output_->isOpen()) {
        return FileStatus::OpenFailed;
    }
    writeback_.emplace(*output_, plan_);
    // The input's times, taken before reading it, go to the output.
    output_->keepTimes(input_->times());
    inputSize_ = input_->size();
    progress_.emplace(inputSize_, platform::standardErrorIsTerminal());
    return FileStatus::Done;
}

FileStatus FileTransfer::processLeadingChunks() {
    const LeadingChunks leading = processLeadingChunksOnWorkers(
        transform_, *input_, *output_, *writeback_, plan_, inputSize_, *progress_);
    written_ = leading.doneBytes;
    leadingReadFailure_ = {inputName_, leading.readError, {}};
    rest_.emplace(*input_, inputName_, inputSize_, leading.doneBytes, *progress_);
    return leading.status;
}

bool FileTransfer::write(const unsigned char* data, std::size_t size) {
    if (!output_->write(data, size)) {
        return false;
    }
    written_ += size;
    writeback_->writtenTo(written_);
    return true;
}

platform::CommitResult FileTransfer::commitOutput() {
    if (keyOutput_) {
        // Kept without a word, as ever.
        std::string kept;
        return output_->commitKeepingBackup(KEY_FILE_NAME, kept);
    }
    return keepsReplacedFile_ ? output_->commitKeepingReplaced(keptBackup_) : output_->commit();
}

FileStatus FileTransfer::commit() {
    switch (commitOutput()) {
        case platform::CommitResult::Done:
            return FileStatus::Done;
        case platform::CommitResult::WriteFailed:
            return FileStatus::WriteFailed;
        case platform::CommitResult::ReplaceFailed:
            return FileStatus::OpenFailed;
    }
    return FileStatus::WriteFailed;
}

FileResult FileTransfer::result(FileStatus status) const {
    switch (status) {
        case FileStatus::OpenFailed:
            return {status,
                    !input_ || !input_->isOpen() ? input_->openFailure() : output_->failure()};
        case FileStatus::ReadFailed:
            return {status,
                    rest_ && rest_->failure().known() ? rest_->failure() : leadingReadFailure_};
        case FileStatus::WriteFailed:
            return {status, output_->failure()};
        case FileStatus::Done:
            return {status, {}, {keptBackup_.empty() ? std::string() : outputName_, keptBackup_}};
        default:
            return {status, {}};
    }
}

platform::IoResult SequentialInput::read(unsigned char* buffer, std::size_t size) {
    platform::IoResult read = file_.read(buffer, size);
    auto endsShort = [&] {
        return !read.failed && read.count < size && inputSize_ &&
               position_ + read.count < *inputSize_;
    };
    // Before its size: asked once more, the file gives the rest or confirms its end.
    if (endsShort()) {
        const platform::IoResult more = file_.read(buffer + read.count, size - read.count);
        read.count += more.count;
        read.failed = more.failed;
        read.error = more.error;
        if (endsShort()) {
            const std::optional<std::uint64_t> sizeNow = file_.size();
            read.failed = !sizeNow || *sizeNow < *inputSize_;
            if (read.failed) {
                failure_ = {name_, 0, "the file got shorter while it was read"};
            }
        }
    }
    if (read.failed && read.error != 0) {
        failure_ = {name_, read.error, {}};
    }
    position_ += read.count;
    progress_.advance(read.count);
    return read;
}

}  // namespace vorandel
