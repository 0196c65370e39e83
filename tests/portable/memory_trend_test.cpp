// The growth rule on series of samples, and the sampling that feeds it: one sample per step at
// most, in a fixed room.
#include "safety/memory_trend.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using safety::memory_trend;

constexpr std::uint64_t MB = 1u << 20;

// A trend fed `samples` one step apart.
memory_trend trend_of(const std::vector<std::uint64_t>& samples) {
    memory_trend trend;
    std::chrono::steady_clock::time_point at{};
    for (const std::uint64_t bytes : samples) {
        safety::add_sample(trend, bytes, at);
        at += safety::TREND_STEP;
    }
    return trend;
}

TEST(memory_trend, grows_only_when_steady_large_and_long_enough) {
    const struct {
        const char* what;
        std::vector<std::uint64_t> samples;
        bool growing;
    } rows[] = {
        {"a leak over 2.5 minutes",
         {100 * MB, 104 * MB, 108 * MB, 112 * MB, 116 * MB, 120 * MB},
         true},
        {"a leak with a dip under 1 %",
         {100 * MB, 110 * MB, 109 * MB + 512 * 1024, 115 * MB, 118 * MB, 120 * MB},
         true},
        {"one jump after a flat watch",
         {100 * MB, 100 * MB, 100 * MB, 100 * MB, 100 * MB, 130 * MB},
         false},
        {"rising in three steps of five",
         {100 * MB, 100 * MB, 110 * MB, 110 * MB, 120 * MB, 130 * MB},
         true},
        {"too short a watch", {100 * MB, 110 * MB, 120 * MB, 130 * MB, 140 * MB}, false},
        {"a dip of 5 %", {100 * MB, 110 * MB, 104 * MB, 115 * MB, 118 * MB, 130 * MB}, false},
        {"growth under 10 %", {500 * MB, 505 * MB, 510 * MB, 515 * MB, 520 * MB, 540 * MB}, false},
        {"growth under 16 MB", {40 * MB, 42 * MB, 44 * MB, 46 * MB, 48 * MB, 50 * MB}, false},
        {"flat", std::vector<std::uint64_t>(10, 300 * MB), false},
        // Only the last ten samples count: a leak that stopped long ago is no longer growth.
        {"a leak that stopped",
         {10 * MB, 20 * MB, 30 * MB, 40 * MB, 50 * MB, 60 * MB, 60 * MB, 60 * MB, 60 * MB, 60 * MB,
          60 * MB, 60 * MB, 60 * MB, 60 * MB, 60 * MB, 60 * MB},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(safety::is_growing(trend_of(row.samples)), row.growing);
    }
}

TEST(memory_trend, samples_once_a_step_and_keeps_the_newest) {
    memory_trend trend;
    const std::chrono::steady_clock::time_point start{};
    safety::add_sample(trend, 1, start);
    safety::add_sample(trend, 2, start + safety::TREND_STEP - 1ms);  // too soon: not taken
    EXPECT_EQ(trend.count, 1u);
    for (std::uint64_t i = 1; i <= 2 * safety::TREND_SAMPLES; ++i) {
        safety::add_sample(trend, 100 + i, start + i * safety::TREND_STEP);
    }
    ASSERT_EQ(trend.count, safety::TREND_SAMPLES);
    EXPECT_EQ(trend.samples.front(), 100 + safety::TREND_SAMPLES + 1);
    EXPECT_EQ(trend.samples.back(), 100 + 2 * safety::TREND_SAMPLES);
}

}  // namespace
}  // namespace corvane
