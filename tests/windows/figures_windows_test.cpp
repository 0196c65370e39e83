// The facts' figures on Windows (under Wine too): a child that writes shows it in disk_write,
// measured against what it reports it wrote; memory and private bytes from the snapshot; the
// services a process runs on its facts entry.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/services.hpp"
#include "safety/listing.hpp"
#include "safety/process_facts.hpp"
#include "support/test_paths.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// One refresh as the page makes it: the listing, then the facts; the entry of `pid`.
json refreshed_facts_of(DWORD pid) {
    safety::processes({.verb = http::method::get, .path = "/processes", .body = {}});
    const http::response answer =
        safety::process_facts({.verb = http::method::get, .path = "/process-facts", .body = {}});
    EXPECT_EQ(answer.status, 200u);
    for (const json& entry : json::parse(http::body_of(answer))) {
        if (entry.at("pid") == pid) return entry;
    }
    ADD_FAILURE() << pid << " has no facts";
    return json::object();
}

// Whether the snapshot counts any process's I/O at all: this test program has read files, so on
// Windows its counts are never both 0; Wine leaves every count at 0.
bool snapshot_counts_transfers() {
    for (const auto& row : platform::win32::read_process_table()) {
        if (row.read_transfer > 0 || row.write_transfer > 0) return true;
    }
    return false;
}

TEST(figures_windows, a_child_that_writes_shows_it_in_disk_write) {
    const testing::temp_folder folder("figures");
    const fs::path file = folder.path / "written.bin";
    constexpr long MEGABYTES = 64;
    const auto writer =
        testing::start_program(testing::child_program(),
                               L"write \"" + file.wstring() + L"\" " + std::to_wstring(MEGABYTES));

    // Listed once it runs; its first sight measures nothing yet.
    const auto started = std::chrono::steady_clock::now();
    json first = refreshed_facts_of(writer.pid);
    EXPECT_EQ(first.at("disk_write"), 0.0);
    EXPECT_GT(first.at("memory_bytes").get<std::uint64_t>(), 0u);
    // Wine's snapshot gives no private bytes, which then read as not available.
    if (!first.at("private_bytes").is_null()) {
        EXPECT_GT(first.at("private_bytes").get<std::uint64_t>(), 0u);
    }
    EXPECT_EQ(first.at("stopped"), false);

    std::ofstream(fs::path(file.wstring() + L".go")).put('x');
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(file.wstring() + L".done") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::exists(file.wstring() + L".done"));
    const json second = refreshed_facts_of(writer.pid);
    if (!snapshot_counts_transfers()) GTEST_SKIP() << "this system's snapshot counts no I/O (Wine)";
    const double span =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double written = static_cast<double>(MEGABYTES) * (1 << 20);
    EXPECT_GE(second.at("disk_write").get<double>(), written / span)
        << second.dump() << " after " << span << " s";
}

TEST(figures_windows, a_process_that_runs_services_lists_them_in_its_facts) {
    const auto services = platform::running_services();
    ASSERT_FALSE(services->empty());
    const platform::running_service& service = services->front();
    const json facts = refreshed_facts_of(static_cast<DWORD>(service.pid));
    EXPECT_NE(
        std::ranges::find(facts.at("services"),
                          json({{"name", service.name}, {"display_name", service.display_name}})),
        facts.at("services").end())
        << facts.dump();
}

}  // namespace
}  // namespace corvane
