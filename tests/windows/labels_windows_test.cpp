// Program labels come off the request's thread: a read that does not return (a network share
// that does not answer) leaves its label empty for this answer and holds up nothing, and the
// label comes with a later answer once the read has returned.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/desktop.hpp"
#include "platform/window_seams_windows.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Paths of this test alone: the labels stay cached for the life of the program.
const std::string stalled_path =
    "\\\\dead-server\\share\\" + std::to_string(GetCurrentProcessId()) + "\\stalled.exe";
const std::string quick_path =
    "C:\\labels-test\\" + std::to_string(GetCurrentProcessId()) + "\\quick.exe";

struct stalled_share {
    std::mutex lock;
    std::condition_variable changed;
    bool answers = false;
};

stalled_share share;

platform::program_label read_stand_in(const std::wstring& path) {
    if (path.ends_with(L"stalled.exe")) {
        std::unique_lock guard(share.lock);
        share.changed.wait(guard, [] { return share.answers; });
        return {.description = "Slow Program", .company = "Far Away"};
    }
    return {.description = "Quick Program", .company = "Nearby"};
}

TEST(windows_labels, a_read_that_does_not_return_holds_up_no_answer) {
    const auto real = platform::win32::replace_label_read(read_stand_in);
    const auto soon = [] { return std::chrono::steady_clock::now() + 100ms; };
    const auto patient = [] { return std::chrono::steady_clock::now() + 60s; };
    const std::string_view quick[] = {quick_path};
    EXPECT_EQ(platform::program_labels_of(quick, patient())[0].description, "Quick Program");

    // The stalled read never returns meanwhile: the answer comes all the same.
    const std::string_view both[] = {stalled_path, "", quick_path};
    const auto first = platform::program_labels_of(both, soon());
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].description, "");
    EXPECT_EQ(first[1].description, "");
    EXPECT_EQ(first[2].description, "Quick Program");

    {
        const std::lock_guard guard(share.lock);
        share.answers = true;
    }
    share.changed.notify_all();
    const std::string_view stalled[] = {stalled_path};
    const auto later = platform::program_labels_of(stalled, patient());
    EXPECT_EQ(later[0].description, "Slow Program");
    EXPECT_EQ(later[0].company, "Far Away");
    platform::win32::replace_label_read(real);
}

}  // namespace
}  // namespace corvane
