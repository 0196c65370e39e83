// One account, one Corvane, with real accounts: clients run as another user (setpriv to
// nobody) get 403 on every route and leave every process untouched; the service's own account
// is served, and so is the person behind sudo or pkexec when it runs as root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "linux/accounts.hpp"
#include "linux/victims.hpp"
#include "server.hpp"
#include "support/frontend_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/service_copy.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

using testing::client_reply;
using testing::client_request;
using testing::count_of;
using testing::curl_as;
using testing::NEEDS_ROOT;
using testing::NOBODY;
using testing::REFUSED;

// Every route of the table, each asked as the page would ask it for `record`'s process.
std::vector<client_request> every_route(const config& cfg, const nlohmann::ordered_json& record) {
    const std::string confirmation = nlohmann::json{
        {"pid", record["pid"]},
        {"name", record["name"]},
        {"create_time", record["create_time"]},
        {"confirmed", true}}.dump();
    std::vector<client_request> requests;
    for (const http::route& route : server::routes(cfg)) {
        if (route.verb == http::method::post) {
            requests.push_back(
                {"POST", route.path,
                 route.path == "/autostart" ? R"({"enabled":false})" : confirmation});
            continue;
        }
        std::string target = route.prefix ? route.path + "app.css" : route.path;
        if (route.path == "/process-details") {
            target +=
                "?pid=" + record["pid"].dump() + "&create_time=" + record["create_time"].dump();
        }
        requests.push_back({"GET", target, ""});
    }
    return requests;
}

TEST(accounts_linux, another_account_gets_403_on_every_route_and_touches_nothing) {
    if (::geteuid() != 0) GTEST_SKIP() << NEEDS_ROOT;
    testing::victim target = testing::start_victim();
    // A fresh pid namespace hands out 4, which is protected as Windows' kernel process id.
    if (target.pid == 4) target = testing::start_victim();
    const auto listing = testing::list_processes();
    const auto* record = testing::find_record(listing, target.pid);
    ASSERT_NE(record, nullptr);
    const testing::log_capture log;
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    const std::vector<client_request> requests = every_route(cfg, *record);

    // Two programs of that account, each on a connection per request: one record says so.
    for (int client = 0; client < 2; ++client) {
        const auto replies = curl_as(NOBODY, server->port, requests);
        ASSERT_EQ(replies.size(), requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE(requests[i].method + " " + requests[i].target);
            EXPECT_EQ(replies[i].status, 403u);
            EXPECT_EQ(replies[i].body, REFUSED);
        }
    }
    EXPECT_TRUE(target.running());
    const std::string written = log.file_text();
    EXPECT_EQ(count_of(written, " WARNING Refused "), 1u) << written;
    EXPECT_NE(written.find(" WARNING Refused a client of the account nobody (uid 65534)"),
              std::string::npos)
        << written;

    // The service's own account is served, and may end what it confirmed.
    const auto terminate = std::ranges::find(requests, "/terminate", &client_request::target);
    ASSERT_NE(terminate, requests.end());
    const auto own = curl_as(std::nullopt, server->port, {{"GET", "/health", ""}, *terminate});
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].status, 200u) << own[0].body;
    ASSERT_EQ(own[1].body, R"({"success":true,"message":"Termination requested"})");
    EXPECT_EQ(target.reap() & 0x7F, SIGTERM);
}

// Restores a variable of this test's environment on the way out.
struct variable_set {
    std::string name;
    variable_set(std::string variable, const std::string& value) : name(std::move(variable)) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    variable_set(const variable_set&) = delete;
    variable_set& operator=(const variable_set&) = delete;
    ~variable_set() { ::unsetenv(name.c_str()); }
};

TEST(accounts_linux, root_through_sudo_or_pkexec_serves_the_invoking_account) {
    if (::geteuid() != 0) GTEST_SKIP() << NEEDS_ROOT;
    const config cfg = testing::frontend_fixture();
    const struct {
        const char* variable;
        const char* value;
        bool serves_nobody;
    } cases[] = {
        {"SUDO_UID", "65534", true},   {"PKEXEC_UID", "65534", true}, {"SUDO_UID", "65533", false},
        {"SUDO_UID", "65534 ", false}, {"SUDO_UID", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // Read at start, as sudo and pkexec set them before the program runs.
        const variable_set invoked_by(c.variable, c.value);
        auto server = testing::start_server(cfg);
        const auto nobody = curl_as(NOBODY, server->port, {{"GET", "/about", ""}});
        ASSERT_EQ(nobody.size(), 1u);
        EXPECT_EQ(nobody[0].status, c.serves_nobody ? 200u : 403u) << nobody[0].body;
        // Root itself stays the service's own account.
        const auto root = curl_as(std::nullopt, server->port, {{"GET", "/about", ""}});
        ASSERT_EQ(root.size(), 1u);
        EXPECT_EQ(root[0].status, 200u) << root[0].body;
    }
}

// The real program of an ordinary user: root's programs are another account's to it.
TEST(accounts_linux, a_users_service_refuses_root_and_serves_its_user) {
    if (::geteuid() != 0) GTEST_SKIP() << NEEDS_ROOT;
    const testing::copy_owned_by copy(NOBODY);
    testing::own_process service = testing::adopted(testing::start_copy_as(NOBODY, copy.root));
    ASSERT_TRUE(testing::wait_until_listening(service));
    const std::vector<client_request> asked = {{"GET", "/health", ""}, {"GET", "/processes", ""}};
    const auto from_root = curl_as(std::nullopt, testing::service_port(), asked);
    ASSERT_EQ(from_root.size(), asked.size());
    for (const client_reply& reply : from_root) {
        EXPECT_EQ(reply.status, 403u);
        EXPECT_EQ(reply.body, REFUSED);
    }
    const auto from_user = curl_as(NOBODY, testing::service_port(), asked);
    ASSERT_EQ(from_user.size(), asked.size());
    for (const client_reply& reply : from_user) EXPECT_EQ(reply.status, 200u);
    testing::end_own(service);
    const std::string written =
        testing::read_text(copy.root / "appdata" / "Brenlow" / "Corvane" / "logs" / "backend.log");
    EXPECT_EQ(count_of(written, " WARNING Refused a client of the account root (uid 0)"), 1u)
        << written;
}

}  // namespace
}  // namespace corvane
