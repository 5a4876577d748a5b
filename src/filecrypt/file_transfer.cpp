#include "file_transfer.h"

#include "cipher/block_bytes.h"

namespace vorandel {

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
    output.emplace(outputName.c_str(), platform::FileAccess::Shared);
    if (!output->isOpen()) {
        status_ = FileStatus::OpenFailed;
    }
}

void transformBlocks(CipherContext& context, unsigned char* bytes, std::size_t blockCount,
                     Direction direction) {
    for (std::size_t i = 0; i < blockCount; ++i) {
        unsigned char* block = bytes + i * BLOCK_BYTES;
        context.input = loadBlock(block);
        context.processBlock(direction);
        storeBlock(context.output, block);
    }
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
