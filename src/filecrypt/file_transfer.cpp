#include "file_transfer.h"

#include <algorithm>
#include <optional>

#include "chunk_workers.h"

namespace vorandel {

namespace {

// A single thread's pieces stay small enough for the processor's cache. Chunks of 1 to 8 MiB
// measured alike on a 15-core machine, where the disk, not the workers, set the pace; 2 MiB
// needs the least memory of those.
constexpr std::size_t PIECE_BYTES = 128 * 1024;
constexpr std::size_t CHUNK_BYTES = 2 * 1024 * 1024;
// Every worker holds one chunk, so this bounds the memory of a run whatever the file size.
constexpr std::size_t CHUNK_MEMORY_BYTES = 48 * 1024 * 1024;

// The input file and, once the input has been opened and found to be another file than the
// target, the output that will replace the target.
class FileTransfer {
  public:
    FileTransfer(const char* inputName, const std::string& outputName);

    // Done when both files are ready; otherwise the reason, and nothing was created.
    FileStatus status() const { return status_; }

    platform::InputFile input;
    std::optional<platform::ReplacingOutput> output;

  private:
    FileStatus status_ = FileStatus::Done;
};

FileTransfer::FileTransfer(const char* inputName, const std::string& outputName)
    : input(inputName) {
    if (!input.isOpen()) {
        status_ = FileStatus::OpenFailed;
        return;
    }
    // Replacing the target would otherwise destroy the very file being read.
    if (input.isSameFileAs(outputName.c_str())) {
        status_ = FileStatus::OutputIsInput;
        return;
    }
    // Never readable by more people than the input is.
    output.emplace(outputName.c_str(), input.outputAccess());
    if (!output->isOpen()) {
        status_ = FileStatus::OpenFailed;
    }
}

}  // namespace

TransferPlan TransferPlan::forThisMachine() {
    const unsigned memoryLimit = static_cast<unsigned>(CHUNK_MEMORY_BYTES / CHUNK_BYTES);
    return {fastestVariant(), PIECE_BYTES, CHUNK_BYTES,
            std::min(platform::usableProcessorCount(), memoryLimit)};
}

FileStatus transferFile(const SubkeyTable& subkeys, Direction direction, const char* inputName,
                        const std::string& outputName, FinishingPass finish,
                        const TransferPlan& plan) {
    FileTransfer files(inputName, outputName);
    if (files.status() != FileStatus::Done) {
        return files.status();
    }
    const BulkTransform transform(subkeys, direction, plan.variant);
    const std::optional<std::uint64_t> sizeAtStart = files.input.regularFileSize();
    std::uint64_t leadingBytes = 0;
    const FileStatus leading = transformLeadingChunks(transform, files.input, *files.output, plan,
                                                      sizeAtStart, leadingBytes);
    if (leading != FileStatus::Done) {
        return leading;
    }
    SequentialInput rest(files.input, sizeAtStart, leadingBytes);
    return finish(transform, rest, *files.output, plan.pieceBytes);
}

platform::ReadResult SequentialInput::read(unsigned char* buffer, std::size_t size) {
    platform::ReadResult read = file_.read(buffer, size);
    position_ += read.count;
    if (read.count < size && sizeAtStart_ && position_ < *sizeAtStart_) {
        read.failed = true;
    }
    return read;
}

FileStatus commitOutput(platform::ReplacingOutput& output) {
    switch (output.commit()) {
        case platform::CommitResult::Done:
            return FileStatus::Done;
        case platform::CommitResult::WriteFailed:
            return FileStatus::WriteFailed;
        case platform::CommitResult::ReplaceFailed:
            return FileStatus::OpenFailed;
    }
    return FileStatus::WriteFailed;
}

}  // namespace vorandel
