// The leading part of a large file, cut into chunks that worker threads read and transform
// in parallel while the calling thread writes them, in order, at their own offsets.
#pragma once

#include <cstdint>
#include <optional>

#include "cipher/bulk_transform.h"
#include "file_operations.h"
#include "file_status.h"
#include "platform/platform.h"
#include "progress_line.h"

namespace vorandel {

// How many leading bytes of an input of `inputSize` bytes go to the workers: a whole
// number of chunks, short of the last 16 bytes; 0 when that would be too few chunks to be
// worth sharing out, or the plan has no workers.
std::uint64_t sharedLeadingBytes(std::uint64_t inputSize, const TransferPlan& plan);

struct LeadingChunks {
    FileStatus status;
    std::uint64_t doneBytes;  // the leading bytes read, transformed and written
    int readError;            // the system's error of a read that failed, else 0
};

// When the input is a regular file large enough to be worth sharing out, processes its
// leading chunks into the same offsets of the output, and leaves both files positioned after
// them; otherwise does nothing. `inputSize` is the input's size when the run began (nothing
// for an input that is not a regular file), and `progress` counts each chunk as it is
// written.
//
// The chunks never reach the last 16 bytes of the input, so the end of the file, with its
// padding, is always left to the sequential pass that follows. A read error is a ReadFailed.
// A chunk that reads short ends the workers' share before it: the sequential pass then reads
// on from there, and finds out whether the file shrank or ends early as pseudo-files do. The
// chunks are written in order, so the failure reported is the one nearest the start of the
// file, as a single pass from the start would have found it, and every chunk before it has
// been written. Workers whose thread cannot be had leave their share to the others, and the
// ring has as many of its slots as memory allows; with no worker or no slot at all, nothing
// is done here and the sequential pass does it all. Besides the workers, a thread of its own
// syncs the output now and then while it is written.
LeadingChunks processLeadingChunksOnWorkers(
    const BulkTransform& transform, platform::InputFile& input, platform::ReplacingOutput& output,
    const TransferPlan& plan, std::optional<std::uint64_t> inputSize, ProgressLine& progress);

}  // namespace vorandel
