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
#include <cstdint>

#include "cipher/bulk_transform.h"
#include "cipher/cipher_context.h"
#include "file_status.h"

namespace vorandel {

struct TransferPlan {
    BulkVariant variant;
    // The sequential pass reads, processes and writes a piece of this many bytes at a time.
    std::size_t singlePassPieceBytes;
    // A worker reads and processes a chunk of this many bytes at a time, which is then
    // written at the chunk's own offset.
    std::size_t workerChunkBytes;
    // The threads that read and process chunks while the calling thread writes them; 0
    // keeps all the work on the calling thread.
    unsigned workerCount;
    // How many chunks may be read or processed ahead of the one being written: the memory
    // of a run is about this many chunks, whatever the size of the file.
    unsigned ringSlotCount;
    // The writeback of the output is started each time this many more bytes are written, and
    // where the output's cache is bounded each range is on the disk, and let go of, before the
    // range after the next is written (writeback_pacer.h).
    std::uint64_t writebackBytes = 16 * 1024 * 1024;
    bool boundsOutputCache = false;

    // The plan for a run that may take `room` more bytes of memory and run on `processors`
    // processors; forThisMachine asks the system for both.
    static TransferPlan forRoom(std::uint64_t room, unsigned processors);
    static TransferPlan forThisMachine();
};

FileResult encryptNamedFile(const SubkeyTable& subkeys, const char* name, const TransferPlan& plan);
FileResult decryptNamedFile(const SubkeyTable& subkeys, const char* name, const TransferPlan& plan);

}  // namespace vorandel
