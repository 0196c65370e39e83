// Whether a process's memory grows steadily: a few samples a minute apart at most, kept in a
// fixed room per process, and one rule over them (docs/api.md, "memory_growing").
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::safety {

// A sample is taken when the newest is this old; the last TREND_SAMPLES are kept (5 minutes).
inline constexpr std::chrono::seconds TREND_STEP{30};
inline constexpr std::size_t TREND_SAMPLES = 10;
// Growth counts once this many samples span 2.5 minutes, ...
inline constexpr std::size_t TREND_LEAST_SAMPLES = 6;
// ... the newest is this much above the oldest, both in bytes and as a share of the oldest, ...
inline constexpr std::uint64_t TREND_LEAST_GROWTH = 16u << 20;
inline constexpr double TREND_LEAST_SHARE = 0.10;
// ... no sample lies more than this share below the one before it, and at least half of the
// steps between samples rise (one jump is no steady growth).
inline constexpr double TREND_MOST_DIP = 0.01;

struct memory_trend {
    std::array<std::uint64_t, TREND_SAMPLES> samples{};  // oldest first
    std::size_t count = 0;
    std::chrono::steady_clock::time_point newest{};
};

// Takes `bytes`, read at `at`, as a sample when there is none yet or the newest is at least
// TREND_STEP older; the oldest goes once TREND_SAMPLES are held.
void add_sample(memory_trend& trend, std::uint64_t bytes, std::chrono::steady_clock::time_point at);

// The rule: at least TREND_LEAST_SAMPLES samples, each at least the one before it less
// TREND_MOST_DIP of it, at least half of them above the one before, and the newest above the
// oldest by TREND_LEAST_GROWTH and by TREND_LEAST_SHARE of the oldest.
bool is_growing(const memory_trend& trend);

}  // namespace corvane::safety
