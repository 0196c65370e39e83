// Paths and owners of listed processes: through a handle where one opens, and otherwise from
// the handle-free sources, here replaced by fakes that speak of ids no process has, as the
// system's sources do of processes an ordinary user may not open.
#include <gtest/gtest.h>

#include <map>

#include "paths.hpp"
#include "platform/attributes_windows.hpp"
#include "support/test_paths.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

using namespace platform::win32;

// Ids that no process has (they are past any this test machine hands out), so the handle
// path fails for them as it does for another account's process.
constexpr DWORD SERVICE_ID = 0xFFFF'FF00;
constexpr DWORD REUSED_ID = 0xFFFF'FF04;
constexpr DWORD REGISTRY_ID = 0xFFFF'FF08;

std::vector<std::byte> own_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    const owned_handle owned(token, &::CloseHandle);
    std::vector<std::byte> buffer(256);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const std::byte*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

// "DOMAIN\user" of our own account, the way the listing gives it.
bool is_ours(const platform::shared_text& account) {
    wchar_t name[256];
    DWORD size = 256;
    GetUserNameW(name, &size);
    const std::string user = testing::lowered(utf8(name));
    const std::string lowered = testing::lowered(std::string(account.value_or("")));
    return lowered.size() > user.size() && lowered.ends_with(user) &&
           lowered[lowered.size() - user.size() - 1] == '\\';
}

struct fake_system {
    std::map<DWORD, std::wstring> nt_paths;
    owner_table owners;
    int path_queries = 0;
    int owner_reads = 0;
    device_cache devices{
        .read = [] { return device_map{{.drive = L"C:", .device = L"\\Device\\HarddiskVolume3"}}; },
        .lock = {},
        .devices = std::nullopt};
    attribute_sources sources{.nt_image_path = [this](DWORD pid) -> platform::result<std::wstring> {
                                  ++path_queries;
                                  const auto found = nt_paths.find(pid);
                                  if (found == nt_paths.end()) {
                                      return platform::fail(platform::failure_kind::gone, 87,
                                                            "no such id");
                                  }
                                  return found->second;
                              },
                              .devices = &devices,
                              .read_owner_table = [this]() -> platform::result<owner_table> {
                                  ++owner_reads;
                                  return owners;
                              }};
};

std::vector<platform::process_entry> listed(fake_system& system,
                                            const std::vector<table_row>& rows) {
    listing_pass pass{.sources = system.sources, .may_reread_devices = true, .owners = {}};
    std::vector<platform::process_entry> entries;
    for (const auto& row : rows) entries.push_back(entry_for(row, pass));
    return entries;
}

TEST(windows_attributes, processes_without_a_handle_get_path_and_owner_from_the_system) {
    fake_system system;
    system.nt_paths = {
        {SERVICE_ID, L"\\Device\\HarddiskVolume3\\Windows\\System32\\svchost.exe"},
        // The id went to another program after the snapshot: neither source may speak for it.
        {REUSED_ID, L"\\Device\\HarddiskVolume3\\Users\\me\\other.exe"},
        {REGISTRY_ID, L"Registry"},
    };
    system.owners = {{SERVICE_ID, {.name = L"SVCHOST.EXE", .sid = own_sid()}},
                     {REUSED_ID, {.name = L"other.exe", .sid = own_sid()}}};
    const auto entries =
        listed(system, {{.pid = SERVICE_ID, .name = L"svchost.exe", .create_ticks = 1},
                        {.pid = REUSED_ID, .name = L"spoolsv.exe", .create_ticks = 1},
                        {.pid = REGISTRY_ID, .name = L"Registry", .create_ticks = 1}});

    EXPECT_EQ(entries[0].executable, "C:\\Windows\\System32\\svchost.exe");
    EXPECT_TRUE(is_ours(entries[0].username));
    EXPECT_EQ(entries[1].executable, std::nullopt);
    EXPECT_EQ(entries[1].username, std::nullopt);
    EXPECT_EQ(entries[2].executable, std::nullopt);
    EXPECT_EQ(entries[2].username, std::nullopt);
    EXPECT_EQ(system.owner_reads, 1);
}

// A process that opens is read through its handle alone; one whose handle shows another start
// time than the snapshot's is a successor on the id and gets nothing from any source.
TEST(windows_attributes, an_opened_process_needs_no_other_source_and_a_successor_gets_none) {
    const auto child = testing::start_child();
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(child.process.get(), &created, &exited, &kernel, &user);
    fake_system system;
    system.nt_paths = {{child.pid, L"\\Device\\HarddiskVolume3\\elsewhere\\test_child.exe"}};
    system.owners = {{child.pid, {.name = L"test_child.exe", .sid = {}}}};
    const table_row row{
        .pid = child.pid, .name = L"test_child.exe", .create_ticks = ticks_of(created)};
    table_row successor = row;
    successor.create_ticks += 1;

    const auto entries = listed(system, {row, successor});
    EXPECT_EQ(testing::lowered(std::string(entries[0].executable.value_or(""))),
              testing::lowered(utf8_path(testing::child_program())));
    EXPECT_TRUE(is_ours(entries[0].username));
    EXPECT_EQ(entries[1].executable, std::nullopt);
    EXPECT_EQ(entries[1].username, std::nullopt);
    EXPECT_EQ(system.path_queries, 0);
    EXPECT_EQ(system.owner_reads, 0);
}

// The system's own list names the child with its image name and our account's SID.
TEST(windows_attributes, the_systems_process_list_gives_the_childs_owner) {
    const auto child = testing::start_child();
    const auto owners = read_owner_table();
    ASSERT_TRUE(owners.has_value()) << owners.error().detail;
    const auto found = owners->find(child.pid);
    ASSERT_NE(found, owners->end());
    EXPECT_TRUE(same_name(found->second.name, L"test_child.exe"));
    EXPECT_EQ(found->second.sid, own_sid());
    EXPECT_TRUE(is_ours(platform::own_text(account_of(found->second.sid))));
    EXPECT_EQ(account_of({}), std::nullopt);
    std::vector<std::byte> cut = own_sid();
    cut.pop_back();
    EXPECT_EQ(account_of(cut), std::nullopt);
}

}  // namespace
}  // namespace corvane
