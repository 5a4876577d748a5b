// What encryption and decryption share: opening the input and the output that will replace
// the target, sharing the leading chunks of a large file out among workers, and putting the
// finished output in the target's place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cipher/bulk_transform.h"
#include "file_operations.h"
#include "file_status.h"
#include "platform/platform.h"

namespace vorandel {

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

// The single pass over the rest of the input, from where the files stand to the end of the
// input, in pieces of `pieceBytes`; it writes the end of the output and commits it.
using FinishingPass = FileStatus (*)(const BulkTransform& transform, platform::InputFile& input,
                                     platform::ReplacingOutput& output, std::size_t pieceBytes);

// Opens both files, transforms the leading chunks of a large input in parallel, and hands the
// rest to `finish`.
FileStatus transferFile(const SubkeyTable& subkeys, Direction direction, const char* inputName,
                        const std::string& outputName, FinishingPass finish,
                        const TransferPlan& plan);

FileStatus commitOutput(platform::ReplacingOutput& output);

}  // namespace vorandel
