// The leading part of a large file, cut into chunks that worker threads read and transform
// in parallel while the calling thread writes them, in order, at their own offsets.
#pragma once

#include <cstdint>
#include <optional>

#include "cipher/bulk_transform.h"
#include "file_operations.h"
#include "file_status.h"
#include "output/replacing_output.h"
#include "platform/platform.h"
#include "progress_line.h"
#include "writeback_pacer.h"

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
// written. What the workers leave, the end of the file always among it, is the sequential
// pass's; the failure reported is the one nearest the start of the file, as a single pass
// from the start would have found it. How, and what bounds the threads and the memory: the
// note at the top of chunk_workers.cpp.
LeadingChunks processLeadingChunksOnWorkers(const BulkTransform& transform,
                                            platform::InputFile& input,
                                            platform::ReplacingOutput& output,
                                            WritebackPacer& writeback, const TransferPlan& plan,
                                            std::optional<std::uint64_t> inputSize,
                                            ProgressLine& progress);

}  // namespace vorandel
