#include "progress_line.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/interrupts.h"
#include "platform/process.h"

namespace vorandel {

namespace {

// A run shorter than this shows nothing; after it the line changes at most this often.
constexpr std::chrono::milliseconds FIRST_SHOWN{1000};
constexpr std::chrono::milliseconds SHOWN_EVERY{250};

// Bytes as the copy tools show them: B, KiB, MiB, GiB or TiB, one decimal past bytes.
std::string sizeText(double bytes) {
    static const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < sizeof UNITS / sizeof UNITS[0]) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, UNITS[unit]);
    return text;
}

std::string durationText(double seconds) {
    const std::uint64_t whole = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, whole / 3600,
                      whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

ProgressLine::ProgressLine(std::optional<std::uint64_t> inputSize, bool wanted)
    : inputSize_(inputSize), wanted_(wanted), start_(Clock::now()), lastShown_(start_) {}

ProgressLine::~ProgressLine() {
    if (shownWidth_ > 0) {
        platform::writeProgress("\r" + std::string(shownWidth_, ' ') + "\r");
        platform::noteProgressWidth(0);
    }
}

std::string ProgressLine::format(std::uint64_t doneBytes, std::optional<std::uint64_t> inputSize,
                                 double elapsedSeconds) {
    const double rate = elapsedSeconds > 0 ? static_cast<double>(doneBytes) / elapsedSeconds : 0;
    std::string line;
    if (inputSize && *inputSize > 0) {
        const std::uint64_t shownDone = std::min(doneBytes, *inputSize);
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%",
                      static_cast<int>(100.0 * static_cast<double>(shownDone) /
                                       static_cast<double>(*inputSize)));
        line = std::string(percent) + "  " + sizeText(static_cast<double>(shownDone)) + " / " +
               sizeText(static_cast<double>(*inputSize));
    } else {
        line = sizeText(static_cast<double>(doneBytes));
    }
    line += "  " + sizeText(rate) + "/s";
    if (inputSize && rate > 0 && doneBytes < *inputSize) {
        line += "  " + durationText(static_cast<double>(*inputSize - doneBytes) / rate) + " left";
    }
    return line;
}

void ProgressLine::showIfDue() {
    const Clock::time_point now = Clock::now();
    if (now - start_ < FIRST_SHOWN || (shownWidth_ > 0 && now - lastShown_ < SHOWN_EVERY)) {
        return;
    }
    lastShown_ = now;
    const std::string line =
        format(doneBytes_, inputSize_, std::chrono::duration<double>(now - start_).count());
    // Spaces cover what is left of a longer line before it.
    const std::size_t cover = shownWidth_ > line.size() ? shownWidth_ - line.size() : 0;
    shownWidth_ = line.size() + cover;
    // Told before it is written, so that a signal that ends the run meanwhile erases it all.
    platform::noteProgressWidth(shownWidth_);
    platform::writeProgress("\r" + line + std::string(cover, ' '));
}

}  // namespace vorandel
