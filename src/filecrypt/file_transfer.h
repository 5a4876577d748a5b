// What encryption and decryption share: opening the input and the output that will replace
// the target, sharing the leading chunks of a large file out among workers, and putting the
// finished output in the target's place.
#pragma once

#include <cstddef>
#include <string>

#include "cipher/bulk_transform.h"
#include "file_operations.h"
#include "file_status.h"
#include "platform/platform.h"

namespace vorandel {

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
