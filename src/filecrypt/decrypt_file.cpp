// File decryption in one pass: each block is written once the next full block has shown
// that it is not the last; the last one is held back for the padding check. A trailing
// 1 to 15 bytes after the last full block are ignored.
#include <cstring>
#include <vector>

#include "cipher/block_bytes.h"
#include "file_transfer.h"
#include "output_names.h"
#include "padding.h"

namespace vorandel {

namespace {

// The rest of the input from where the transfer stands, piece by piece, holding the last
// block back until it is known to be the last; then its padding is stripped and the output
// put in place.
FileStatus decryptSequentially(FileTransfer& transfer) {
    const BulkTransform& transform = transfer.transform();
    SequentialInput& input = transfer.rest();
    const std::size_t pieceBytes = transfer.pieceBytes();
    std::vector<unsigned char> buffer(pieceBytes);
    unsigned char heldBlock[BLOCK_BYTES];
    bool holding = false;

    for (bool atEnd = false; !atEnd;) {
        const platform::IoResult read = input.read(buffer.data(), pieceBytes);
        if (read.failed) {
            return FileStatus::ReadFailed;
        }
        atEnd = read.count < pieceBytes;
        const std::size_t blockCount = read.count / BLOCK_BYTES;
        if (blockCount == 0) {
            continue;
        }
        // More blocks follow the held one, so it is not the last: write it out.
        if (holding) {
            transform.processBlocks(heldBlock, 1);
            if (!transfer.write(heldBlock, BLOCK_BYTES)) {
                return FileStatus::WriteFailed;
            }
        }
        const std::size_t writtenBlocks = blockCount - 1;
        transform.processBlocks(buffer.data(), writtenBlocks);
        if (!transfer.write(buffer.data(), writtenBlocks * BLOCK_BYTES)) {
            return FileStatus::WriteFailed;
        }
        std::memcpy(heldBlock, buffer.data() + writtenBlocks * BLOCK_BYTES, BLOCK_BYTES);
        holding = true;
    }

    if (!holding) {
        return FileStatus::BadCiphertext;
    }
    transform.processBlocks(heldBlock, 1);
    const std::optional<std::size_t> length = unpaddedLength(heldBlock);
    if (!length) {
        return FileStatus::BadCiphertext;
    }
    if (!transfer.write(heldBlock, *length)) {
        return FileStatus::WriteFailed;
    }
    return transfer.commit();
}

}  // namespace

FileResult decryptNamedFile(const SubkeyTable& subkeys, const char* name,
                            const TransferPlan& plan) {
    FileTransfer transfer(subkeys, DECRYPT, plan);
    // A short name (NOTE~M4S.VOR) ends in the suffix only in its long form.
    const FileStatus started = transfer.start(name, decryptedName(platform::storedFileName(name)));
    return transfer.result(started == FileStatus::Done ? decryptSequentially(transfer) : started);
}

int CipherContext::decryptFile(const char* name) {
    return reportFileResult(decryptNamedFile(subkeys, name, TransferPlan::forThisMachine()), name);
}

}  // namespace vorandel
