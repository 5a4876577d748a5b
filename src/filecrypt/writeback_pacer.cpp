/*
 * Batches the output's growth into ranges for writeback.
 */
#include "writeback_pacer.h"

namespace vorandel {

void WritebackPacer::writtenTo(std::uint64_t end) {
    if (end - startedTo_ < writebackBytes_) {
        return;
    }
    output_.startWriteback(startedTo_, static_cast<std::size_t>(end - startedTo_));
    // False on the first start, when both marks are still 0 and no earlier range exists.
    if (boundsCache_ && startedTo_ > settledTo_) {
        output_.settleWriteback(settledTo_, static_cast<std::size_t>(startedTo_ - settledTo_));
        settledTo_ = startedTo_;
    }
    startedTo_ = end;
}

}  // namespace vorandel
