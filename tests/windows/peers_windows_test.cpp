// Socket owners on Windows: the decisions over tables of cases (Wine names no owner and has no
// second account, so only tables reach those branches), then the real calls, which under Wine
// report no owners and leave the account check unavailable, said once.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "account_check.hpp"
#include "platform/peer_seams_windows.hpp"
#include "support/frontend_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

using platform::account_relation;
using platform::failure_kind;
using namespace platform::win32;
using tcp = boost::asio::ip::tcp;

constexpr DWORD OWN_PID = 10;

// A SID of the NT authority with one sub-authority, as its bytes.
sid_bytes sid(std::uint8_t last) {
    return {std::byte{1}, std::byte{1}, std::byte{0},    std::byte{0}, std::byte{0}, std::byte{0},
            std::byte{0}, std::byte{5}, std::byte{last}, std::byte{0}, std::byte{0}, std::byte{0}};
}

endpoint v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    return {.v6 = false, .address = {a, b, c, d}, .port = port};
}

const endpoint SERVER = v4(127, 0, 0, 1, 5000);

endpoint client_port(std::uint16_t port) {
    return v4(127, 0, 0, 1, port);
}

// The system of the cases: this service is process 10 of account 1 running corvane.exe; the
// rows and tokens are the cases' own.
socket_system system_of_cases(std::vector<tcp_row> connections, std::vector<tcp_row> listeners) {
    return {
        .connections = [rows = std::move(connections)]() -> platform::result<std::vector<tcp_row>> {
            if (rows.empty()) return platform::fail(failure_kind::other, 5, "table unreadable");
            return rows;
        },
        .listeners = [rows = std::move(listeners)]() -> platform::result<std::vector<tcp_row>> {
            if (rows.empty()) return platform::fail(failure_kind::other, 5, "table unreadable");
            return rows;
        },
        .token_user = [](DWORD pid) -> platform::result<sid_bytes> {
            switch (pid) {
                case OWN_PID:
                case 100: return sid(1);
                case 200: return sid(2);
                case 300:
                case 301: return platform::fail(failure_kind::access_denied, 5, "elevated");
                default: return platform::fail(failure_kind::gone, 87, "exited");
            }
        },
        // An elevated program's token may not be opened from an unelevated service; the
        // system's process list still names its user.
        .listed_user = [](DWORD pid) -> platform::result<sid_bytes> {
            if (pid == 300) return sid(1);
            if (pid == 301) return sid(2);
            return platform::fail(failure_kind::gone, 0, "not listed");
        },
        .account_of =
            [](const sid_bytes& user) { return "PC\\user" + std::to_string(int(user[8])); },
        .label_of = [](DWORD pid) -> process_label {
            if (pid == 200) return {.program = "evil.exe", .create_time = 1766300000.5};
            return {.program = "CORVANE.EXE", .create_time = 1766300000.25};
        },
        .own_pid = OWN_PID,
        .own_user = sid(1),
        .own_program = L"corvane.exe"};
}

TEST(windows_peers, the_client_rows_owner_and_its_user_decide) {
    const std::vector<tcp_row> rows = {
        {.local = SERVER, .remote = client_port(40100), .pid = OWN_PID},  // our own end
        {.local = client_port(40100), .remote = SERVER, .pid = 100},
        {.local = client_port(40200), .remote = SERVER, .pid = 200},
        {.local = client_port(40300), .remote = SERVER, .pid = 300},
        {.local = client_port(40301), .remote = SERVER, .pid = 301},
        {.local = client_port(40400), .remote = SERVER, .pid = 400},
        {.local = client_port(40500), .remote = SERVER, .pid = 0},
        // The same client port towards another server is another connection.
        {.local = client_port(40600), .remote = v4(127, 0, 0, 1, 5001), .pid = 100},
    };
    const socket_system system = system_of_cases(rows, {});
    const struct {
        const char* what;
        std::uint16_t port;
        std::optional<account_relation> relation;  // nothing: the lookup fails
        std::optional<failure_kind> failure;
    } cases[] = {
        {"own account", 40100, account_relation::own, std::nullopt},
        {"another account", 40200, account_relation::other, std::nullopt},
        {"own account elevated, its token closed to us", 40300, account_relation::own,
         std::nullopt},
        {"another account elevated", 40301, account_relation::other, std::nullopt},
        {"owner gone", 40400, std::nullopt, failure_kind::gone},
        {"no owner named", 40500, account_relation::unknown, std::nullopt},
        {"no row for the connection", 40600, std::nullopt, failure_kind::gone},
        {"no row at all", 40999, std::nullopt, failure_kind::gone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto owner = client_owner_in(system, client_port(c.port), SERVER);
        ASSERT_EQ(owner.has_value(), c.relation.has_value());
        if (!owner) {
            EXPECT_EQ(owner.error().kind, *c.failure);
            continue;
        }
        EXPECT_EQ(owner->relation, *c.relation);
    }
    // A refused client is named for the log: program, pid, start time, account.
    const auto other = client_owner_in(system, client_port(40200), SERVER);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->program, "evil.exe");
    EXPECT_EQ(other->pid, 200);
    EXPECT_EQ(other->create_time, 1766300000.5);
    EXPECT_EQ(other->account, "PC\\user2");

    const auto unreadable = client_owner_in(system_of_cases({}, {}), client_port(40100), SERVER);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, failure_kind::other);
}

TEST(windows_peers, owners_are_reported_only_where_the_own_listener_is_named) {
    const struct {
        const char* what;
        std::vector<tcp_row> listeners;
        bool reported;
    } cases[] = {
        {"named", {{.local = SERVER, .remote = {}, .pid = OWN_PID}}, true},
        {"every owner 0, as Wine gives it", {{.local = SERVER, .remote = {}, .pid = 0}}, false},
        {"named as another process", {{.local = SERVER, .remote = {}, .pid = 100}}, false},
        {"own process on another port",
         {{.local = v4(127, 0, 0, 1, 5001), .remote = {}, .pid = OWN_PID}},
         false},
        {"table unreadable", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names_own_listener_in(system_of_cases({}, c.listeners), SERVER), c.reported);
    }
}

TEST(windows_peers, a_port_is_held_by_the_listener_that_its_connections_reach) {
    const tcp_row wildcard{.local = v4(0, 0, 0, 0, 5000), .remote = {}, .pid = 200};
    const tcp_row loopback{.local = SERVER, .remote = {}, .pid = 100};
    const tcp_row elsewhere{.local = v4(192, 168, 1, 2, 5000), .remote = {}, .pid = 300};
    const tcp_row other_port{.local = v4(127, 0, 0, 1, 5001), .remote = {}, .pid = 300};

    const auto own = listener_owner_in(system_of_cases({}, {other_port, wildcard, loopback}), 5000);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->relation, account_relation::own);
    EXPECT_EQ(own->pid, 100);
    EXPECT_TRUE(own->runs_this_program) << "file names compare as Windows compares them";

    const auto any = listener_owner_in(system_of_cases({}, {elsewhere, wildcard}), 5000);
    ASSERT_TRUE(any);
    EXPECT_EQ(any->relation, account_relation::other);
    EXPECT_EQ(any->program, "evil.exe");
    EXPECT_FALSE(any->runs_this_program);

    const tcp_row unnamed{.local = SERVER, .remote = {}, .pid = 0};
    const auto wine = listener_owner_in(system_of_cases({}, {unnamed}), 5000);
    ASSERT_TRUE(wine);
    EXPECT_EQ(wine->relation, account_relation::unknown);

    const auto none = listener_owner_in(system_of_cases({}, {elsewhere, other_port}), 5000);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, failure_kind::gone);
}

// The real tables: where the system names this process as its own listener's owner, a
// connection of this very test is its own account's; where it names none (Wine), the check is
// unavailable, said once, and every client is served as before.
TEST(windows_peers, the_real_tables_decide_the_account_check) {
    const testing::log_capture log;
    auto server = testing::start_server(testing::frontend_fixture());
    const auto about = nlohmann::json::parse(testing::get(server->port, "/about").body);
    const bool enforced = account_check::current() == account_check::mode::enforced;
    EXPECT_EQ(about.at("account_check"), enforced ? "enforced" : "unavailable");
    EXPECT_EQ(testing::get(server->port, "/health").status, 200u);
    const std::string written = log.file_text();
    const std::string_view warning = " WARNING This system names no owner of its own listening";
    EXPECT_EQ(written.find(warning) != std::string::npos, !enforced) << written;
    EXPECT_EQ(written.find(warning), written.rfind(warning)) << written;
    EXPECT_EQ(written.find(" WARNING Refused "), std::string::npos) << written;

    // The same calls on a connection of this test's own.
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    EXPECT_EQ(platform::names_own_listener(static_cast<std::intptr_t>(acceptor.native_handle())),
              enforced);
    const auto owner = platform::client_owner(static_cast<std::intptr_t>(accepted.native_handle()));
    if (enforced) {
        ASSERT_TRUE(owner) << owner.error().detail;
        EXPECT_EQ(owner->relation, account_relation::own);
    } else {
        EXPECT_TRUE(!owner || owner->relation == account_relation::unknown);
    }
}

}  // namespace
}  // namespace corvane
