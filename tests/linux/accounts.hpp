// Real accounts for the Linux tests: clients and services run as another user (setpriv to
// nobody; the test must run as root to switch), and what they answered.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "linux/victims.hpp"
#include "support/frontend_fixture.hpp"
#include "support/service_copy.hpp"

namespace corvane::testing {

inline constexpr uid_t NOBODY = 65534;
inline constexpr const char* NEEDS_ROOT = "another account needs root to switch to it";
inline constexpr const char* REFUSED =
    R"({"ok":false,"error":"This Corvane belongs to another account"})";

struct client_request {
    std::string method;
    std::string target;
    std::string body;
};

struct client_reply {
    unsigned status = 0;
    std::string body;
};

// setpriv's options that run its program as `uid` alone: its group, no other groups.
inline std::vector<std::string> switch_to(uid_t uid) {
    const std::string id = std::to_string(uid);
    return {"--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

// curl, switched to `uid` by setpriv when one is given (the test runs as root then), with one
// transfer per request; what each of them answered, in order.
inline std::vector<client_reply> curl_as(std::optional<uid_t> uid, unsigned short port,
                                         const std::vector<client_request>& requests) {
    std::vector<std::string> arguments;
    if (uid) {
        arguments = switch_to(*uid);
        arguments.emplace_back("curl");
    }
    for (const client_request& r : requests) {
        if (&r != &requests.front()) arguments.emplace_back("--next");
        arguments.insert(arguments.end(),
                         {"-s", "--max-time", "60", "-w", "\n%{http_code}\n", "-X", r.method});
        if (r.method == "POST") {
            arguments.insert(arguments.end(),
                             {"-H", "Content-Type: application/json", "--data-binary", r.body});
        }
        arguments.push_back("http://127.0.0.1:" + std::to_string(port) + r.target);
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return {};
    testing::victim client =
        testing::start_child({.program = uid ? "/usr/bin/setpriv" : "/usr/bin/curl",
                              .arguments = arguments,
                              .argv0 = std::nullopt,
                              .environment = {},
                              .console = output[1],
                              .error_file = {}});
    ::close(output[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(output[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(output[0]);
    EXPECT_EQ(client.reap(), 0) << text;
    // Each transfer wrote its body, then a line break and its status on a line of its own.
    std::vector<client_reply> replies;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t status_at = text.find('\n', at);
        const std::size_t end = text.find('\n', status_at + 1);
        if (status_at == std::string::npos || end == std::string::npos) break;
        replies.push_back({.status = static_cast<unsigned>(
                               std::stoul(text.substr(status_at + 1, end - status_at - 1))),
                           .body = text.substr(at, status_at - at)});
        at = end + 1;
    }
    return replies;
}

// A copy of the unpacked program and its folders, given to `uid`, removed on the way out.
struct copy_owned_by {
    std::filesystem::path root;
    explicit copy_owned_by(uid_t uid) : root(unpack_service_copy("account")) {
        ::chown(root.c_str(), uid, uid);
        for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
            ::chown(item.path().c_str(), uid, uid);
        }
    }
    copy_owned_by(const copy_owned_by&) = delete;
    copy_owned_by& operator=(const copy_owned_by&) = delete;
    ~copy_owned_by() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

// The unpacked copy under `root` started as `uid`, with the service's environment and
// `changes` to it.
inline victim start_copy_as(uid_t uid, const std::filesystem::path& root,
                            const std::map<std::string, std::optional<std::string>>& changes = {}) {
    auto environment = set(service_environment(root));
    for (const auto& [name, value] : changes) environment[name] = value;
    std::vector<std::string> arguments = switch_to(uid);
    arguments.push_back((root / service_program().filename()).string());
    return start_child({.program = "/usr/bin/setpriv",
                        .arguments = arguments,
                        .argv0 = std::nullopt,
                        .environment = environment,
                        .console = -1,
                        .error_file = {}});
}

}  // namespace corvane::testing
