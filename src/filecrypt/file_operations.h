// Encryption and decryption of a named file, with how the work is shared out made explicit:
// which kernel, how large a piece, how many worker threads. Every plan gives the same bytes;
// CipherContext::encryptFile and decryptFile use the one that suits this machine, and the
// tests force the others.
#pragma once

#include <cstddef>

#include "cipher/bulk_transform.h"
#include "cipher/cipher_context.h"
#include "file_status.h"

namespace vorandel {

struct TransferPlan {
    BulkVariant variant;
    // A single thread reads, transforms and writes a piece of this many bytes at a time.
    std::size_t pieceBytes;
    // A worker reads, transforms and writes a chunk of this many bytes at a time, at the
    // chunk's own offset.
    std::size_t chunkBytes;
    // 1 keeps all the work on the calling thread.
    unsigned workerCount;

    static TransferPlan forThisMachine();
};

FileStatus encryptNamedFile(const SubkeyTable& subkeys, const char* name, const TransferPlan& plan);
FileStatus decryptNamedFile(const SubkeyTable& subkeys, const char* name, const TransferPlan& plan);

}  // namespace vorandel
