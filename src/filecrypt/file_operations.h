// The file transformer, what src/filecrypt/ offers: CipherContext::encryptFile and
// decryptFile (declared with the record in cipher/cipher_context.h), and beneath them the
// same operations with how the work is shared out made explicit: which kernel, how large a
// piece, how many worker threads. Every plan gives the same bytes; encryptFile and
// decryptFile use the one that suits this machine, and the tests force the others.
//
// Encryption appends ".vorandel" to the name and ends the output with one padded block;
// decryption takes the suffix off again and strips the padding (output_names.h, padding.h).
#pragma once

#include <cstddef>

#include "cipher/bulk_transform.h"
#include "cipher/cipher_context.h"
#include "file_status.h"

namespace vorandel {

struct TransferPlan {
    BulkVariant variant;
    // The sequential pass reads, processes and writes a piece of this many bytes at a time.
    std::size_t singlePassPieceBytes;
    // A worker reads, processes and writes a chunk of this many bytes at a time, at the
    // chunk's own offset.
    std::size_t workerChunkBytes;
    // 1 keeps all the work on the calling thread.
    unsigned workerCount;

    static TransferPlan forThisMachine();
};

FileStatus encryptNamedFile(const SubkeyTable& subkeys, const char* name, const TransferPlan& plan);
FileStatus decryptNamedFile(const SubkeyTable& subkeys, const char* name, const TransferPlan& plan);

}  // namespace vorandel
