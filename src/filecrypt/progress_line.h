// One line on standard error that shows a person at a terminal how far a long run has come:
// the percentage, the bytes done of the total, the rate and the time left. It appears only
// when standard error is a terminal and the run is still going after a second, is rewritten
// in place a few times a second, and is erased when the run ends, so that a finished run
// leaves the terminal as it found it. Scripts, pipes and files never see it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vorandel {

class ProgressLine {
  public:
    // `inputSize` is the input's size, or nothing when it is not known (a pipe); `wanted`
    // says whether the line may be shown at all.
    ProgressLine(std::optional<std::uint64_t> inputSize, bool wanted);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Counts `bytes` more of the input as done.
    void advance(std::uint64_t bytes) {
        doneBytes_ += bytes;
        if (wanted_) {
            showIfDue();
        }
    }

    // The line for `doneBytes` of `inputSize` after `elapsedSeconds`.
    static std::string format(std::uint64_t doneBytes, std::optional<std::uint64_t> inputSize,
                              double elapsedSeconds);

  private:
    using Clock = std::chrono::steady_clock;

    void showIfDue();

    const std::optional<std::uint64_t> inputSize_;
    const bool wanted_;
    const Clock::time_point start_;
    Clock::time_point lastShown_;
    std::uint64_t doneBytes_ = 0;
    std::size_t shownWidth_ = 0;  // the characters on the terminal now; 0 for none
};

}  // namespace vorandel
