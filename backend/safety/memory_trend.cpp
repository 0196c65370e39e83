// Samples in a fixed array per process: memory for a trend never grows with its age.
#include "safety/memory_trend.hpp"

#include <algorithm>

namespace corvane::safety {

// Keeps a short, time-ordered window of memory readings and judges growth over it. Readings that
// come sooner than TREND_STEP after the last kept one are dropped, so is_growing can count samples
// without looking at times.
void add_sample(memory_trend& trend, std::uint64_t bytes,
                std::chrono::steady_clock::time_point at) {
    if (trend.count > 0 && at - trend.newest < TREND_STEP) return;
    if (trend.count == TREND_SAMPLES) {
        std::shift_left(trend.samples.begin(), trend.samples.end(), 1);
        --trend.count;
    }
    trend.samples[trend.count++] = bytes;
    trend.newest = at;
}

bool is_growing(const memory_trend& trend) {
    if (trend.count < TREND_LEAST_SAMPLES) return false;
    std::size_t rises = 0;
    for (std::size_t i = 1; i < trend.count; ++i) {
        const auto before = static_cast<double>(trend.samples[i - 1]);
        if (static_cast<double>(trend.samples[i]) < before * (1.0 - TREND_MOST_DIP)) return false;
        if (trend.samples[i] > trend.samples[i - 1]) ++rises;
    }
    // Six samples make five steps: two rises give 4 < 5 and fail, three pass.
    if (2 * rises < trend.count - 1) return false;
    const std::uint64_t oldest = trend.samples[0];
    const std::uint64_t newest = trend.samples[trend.count - 1];
    // Passing this also keeps the unsigned subtraction below from wrapping.
    if (newest < oldest + TREND_LEAST_GROWTH) return false;
    return static_cast<double>(newest - oldest) >= TREND_LEAST_SHARE * static_cast<double>(oldest);
}

}  // namespace corvane::safety
