// File encryption: every full 16-byte block of the input, then one padded final block.
#include <vector>

#include "cipher/block_bytes.h"
#include "file_transfer.h"
#include "output_names.h"
#include "padding.h"

namespace vorandel {

namespace {

// The rest of the input from where the transfer stands, piece by piece, then the padded final
// block, and the output put in place.
FileStatus encryptSequentially(FileTransfer& transfer) {
    const BulkTransform& transform = transfer.transform();
    SequentialInput& input = transfer.rest();
    const std::size_t pieceBytes = transfer.pieceBytes();
    std::vector<unsigned char> buffer(pieceBytes);
    for (;;) {
        const platform::IoResult read = input.read(buffer.data(), pieceBytes);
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
        if (!transfer.write(buffer.data(), blockCount * BLOCK_BYTES)) {
            return FileStatus::WriteFailed;
        }
        if (atEnd) {
            return transfer.commit();
        }
    }
}

}  // namespace

FileResult encryptNamedFile(const SubkeyTable& subkeys, const char* name,
                            const TransferPlan& plan) {
    FileTransfer transfer(subkeys, ENCRYPT, plan);
    const FileStatus started = transfer.start(name, encryptedName(name));
    return transfer.result(started == FileStatus::Done ? encryptSequentially(transfer) : started);
}

int CipherContext::encryptFile(const char* name) {
    return reportFileResult(encryptNamedFile(subkeys, name, TransferPlan::forThisMachine()), name);
}

}  // namespace vorandel
