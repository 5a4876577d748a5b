// File encryption: every full 16-byte block of the input, then one padded final block.
#include <vector>

#include "cipher/block_bytes.h"
#include "file_transfer.h"
#include "output_names.h"
#include "padding.h"

namespace vorandel {

namespace {

FileStatus encryptStream(CipherContext& context, platform::InputFile& input,
                         platform::ReplacingOutput& output) {
    std::vector<unsigned char> buffer(CHUNK_BYTES);
    for (;;) {
        const platform::ReadResult read = input.read(buffer.data(), CHUNK_BYTES);
        if (read.failed) {
            return FileStatus::ReadFailed;
        }
        // A short read is the end of the file; its last 0 to 15 bytes make the final block,
        // which still fits in the buffer because the read stopped short of it.
        const bool atEnd = read.count < CHUNK_BYTES;
        std::size_t blockCount = read.count / BLOCK_BYTES;
        if (atEnd) {
            padFinalBlock(buffer.data() + blockCount * BLOCK_BYTES, read.count % BLOCK_BYTES);
            ++blockCount;
        }
        transformBlocks(context, buffer.data(), blockCount, ENCRYPT);
        if (!output.write(buffer.data(), blockCount * BLOCK_BYTES)) {
            return FileStatus::WriteFailed;
        }
        if (atEnd) {
            return commitOutput(output);
        }
    }
}

FileStatus encryptNamedFile(CipherContext& context, const char* name) {
    FileTransfer files(name, encryptedName(name));
    if (files.status() != FileStatus::Done) {
        return files.status();
    }
    return encryptStream(context, files.input, *files.output);
}

}  // namespace

int CipherContext::encryptFile(const char* name) {
    return reportFileStatus(encryptNamedFile(*this, name), name);
}

}  // namespace vorandel
