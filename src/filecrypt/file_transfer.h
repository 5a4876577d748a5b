// What encryption and decryption share: opening the input and the output that will replace
// the target, and running the block transform over a buffer of whole blocks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cipher/cipher_context.h"
#include "file_status.h"
#include "platform/platform.h"

namespace vorandel {

// Input is read, and output written, in pieces of this many bytes (a multiple of a block).
inline constexpr std::size_t CHUNK_BYTES = 64 * 1024;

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

// Transforms `blockCount` consecutive 16-byte blocks of `bytes` in place.
void transformBlocks(CipherContext& context, unsigned char* bytes, std::size_t blockCount,
                     Direction direction);

FileStatus commitOutput(platform::ReplacingOutput& output);

}  // namespace vorandel
