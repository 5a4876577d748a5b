// What encryption and decryption share: opening the input and the output that will replace
// the target, sharing the leading chunks of a large file out among workers, and putting the
// finished output in the target's place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cipher/bulk_transform.h"
#include "file_operations.h"
#include "file_status.h"
#include "platform/platform.h"

namespace vorandel {

// The input read on from where it stands. A regular file that ends before the size it had
// when the run began has shrunk under the run: that is a read failure, as it is for the
// workers, never a shorter output.
class SequentialInput {
  public:
    SequentialInput(platform::InputFile& file, std::optional<std::uint64_t> sizeAtStart,
                    std::uint64_t position)
        : file_(file), sizeAtStart_(sizeAtStart), position_(position) {}

    platform::ReadResult read(unsigned char* buffer, std::size_t size);

  private:
    platform::InputFile& file_;
    const std::optional<std::uint64_t> sizeAtStart_;
    std::uint64_t position_;
};

// The single pass over the rest of the input, from where the files stand to the end of the
// input, in pieces of `pieceBytes`; it writes the end of the output and commits it.
using FinishingPass = FileStatus (*)(const BulkTransform& transform, SequentialInput& input,
                                     platform::ReplacingOutput& output, std::size_t pieceBytes);

// Opens both files, transforms the leading chunks of a large input in parallel, and hands the
// rest to `finish`.
FileStatus transferFile(const SubkeyTable& subkeys, Direction direction, const char* inputName,
                        const std::string& outputName, FinishingPass finish,
                        const TransferPlan& plan);

FileStatus commitOutput(platform::ReplacingOutput& output);

}  // namespace vorandel
