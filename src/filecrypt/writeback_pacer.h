// How the output reaches the disk while it is written: the one place that paces its
// writeback, for the workers' chunks and the sequential pass alike.
#pragma once

#include <cstdint>

#include "file_operations.h"
#include "output/replacing_output.h"

namespace vorandel {

// Each time another TransferPlan::writebackBytes of the output are written, asks the system to
// start writing them to the disk, without waiting, so that the disk never waits for the
// commit's sync. Where the plan bounds the output's cache (a memory cgroup's limit leaves it
// little room), it then also waits for the range before to reach the disk and lets the system
// drop it from its cache: no more than three such ranges of the output are in memory at once.
// Left to the system, a cgroup that its limit keeps full of dirty pages must take them back
// while the disk is busy with others, and a kernel that cannot in time kills the run. A
// write-back error that either call meets is kept by the output and fails its commit: the
// system reports it only once, here, and not again to the commit's sync.
class WritebackPacer {
  public:
    WritebackPacer(platform::ReplacingOutput& output, const TransferPlan& plan)
        : output_(output),
          writebackBytes_(plan.writebackBytes),
          boundsCache_(plan.boundsOutputCache) {}

    // The output now holds every byte before `end`, written in order from its start.
    void writtenTo(std::uint64_t end);

  private:
    platform::ReplacingOutput& output_;
    const std::uint64_t writebackBytes_;
    const bool boundsCache_;
    std::uint64_t settledTo_ = 0;  // on the disk, and let go of, up to here
    std::uint64_t startedTo_ = 0;  // writeback started up to here
};

}  // namespace vorandel
