// File encryption: every full 16-byte block of the input, then one padded final block.
#include <vector>

#include "cipher/block_bytes.h"
#include "file_transfer.h"
#include "output_names.h"
#include "padding.h"

namespace vorandel {

namespace {

FileStatus encryptRest(const BulkTransform& transform, SequentialInput& input,
                       platform::ReplacingOutput& output, std::size_t pieceBytes) {
    std::vector<unsigned char> buffer(pieceBytes);
    for (;;) {
        const platform::ReadResult read = input.read(buffer.data(), pieceBytes);
        if (read.failed) {
            return FileStatus::ReadFailed;
        }
        // A short read is the end of the file; its last 0 to 15 bytes make the final block,
        // which still fits in the buffer because the read stopped short of it.
        const bool atEnd = read.count < pieceBytes;
        std::size_t blockCount = read.count / BLOCK_BYTES;
        if (atEnd) {
            padFinalBlock(buffer.data() + blockCount * BLOCK_BYTES, read.count % BLOCK_BYTES);
            ++blockCount;
        }
        transform.processBlocks(buffer.data(), blockCount);
        if (!output.write(buffer.data(), blockCount * BLOCK_BYTES)) {
            return FileStatus::WriteFailed;
        }
        if (atEnd) {
            return commitOutput(output);
        }
    }
}

}  // namespace

FileStatus encryptNamedFile(const SubkeyTable& subkeys, const char* name,
                            const TransferPlan& plan) {
    return transferFile(subkeys, ENCRYPT, name, encryptedName(name), encryptRest, plan);
}

int CipherContext::encryptFile(const char* name) {
    return reportFileStatus(encryptNamedFile(subkeys, name, TransferPlan::forThisMachine()), name);
}

}  // namespace vorandel
