// A second start asks the kernel who holds its port: another account's Corvane, a look-alike of
// another account, a plain server and servers that answer without end, each told in its own
// words, with no page opened, in bounded memory and time.
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "linux/accounts.hpp"
#include "linux/victims.hpp"
#include "support/frontend_fixture.hpp"
#include "support/service_copy.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* OTHER_ACCOUNT =
    "Corvane is already running for another account on this computer, so it cannot start for "
    "you\n";

// What a fake server does with each connection it accepts, in system calls alone (it runs in
// a fork of this multi-threaded test).
enum class behaviour { corvane_health, plain, huge_body, byte_by_byte, never_closes };

void send_text(int fd, const char* text) {
    ::send(fd, text, std::strlen(text), MSG_NOSIGNAL);
}

void serve_connection(int fd, behaviour how) {
    char request[4096];
    if (::recv(fd, request, sizeof request, 0) <= 0) return;
    switch (how) {
        case behaviour::corvane_health: {
            const char* body = R"({"ok":true,"cpu":1.0,"mem":2.0,"version":"v1.0.0 EARLY ACCESS"})";
            char head[128];
            std::snprintf(head, sizeof head,
                          "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
                          std::strlen(body));
            send_text(fd, head);
            send_text(fd, body);
            return;
        }
        case behaviour::plain:
            send_text(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        case behaviour::huge_body: {
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
            static char filler[65536];
            std::memset(filler, '{', sizeof filler);
            for (long sent = 0; sent < 100'000'000;) {
                const ssize_t n = ::send(fd, filler, sizeof filler, MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += n;
            }
            return;
        }
        case behaviour::byte_by_byte: {
            const char* answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
            for (const char* at = answer; *at != '\0'; ++at) {
                if (::send(fd, at, 1, MSG_NOSIGNAL) != 1) return;
                const timespec pause{.tv_sec = 0, .tv_nsec = 200'000'000};
                ::nanosleep(&pause, nullptr);
            }
            return;
        }
        case behaviour::never_closes: {
            // Until the client gives up and closes its side.
            pollfd closed{.fd = fd, .events = POLLIN, .revents = 0};
            while (::poll(&closed, 1, -1) >= 0 && ::recv(fd, request, sizeof request, 0) > 0) {
            }
            return;
        }
    }
}

// A fork of this test listening on 127.0.0.1:`port` as `uid` (this account when nothing), ended
// with the victim.
testing::victim fake_server(unsigned short port, behaviour how, std::optional<uid_t> uid) {
    int ready[2];
    if (::pipe(ready) != 0) return testing::victim(-1);
    testing::victim server(::fork());
    if (server.pid == 0) {
        ::alarm(120);
        if (uid && (::setgroups(0, nullptr) != 0 || ::setresgid(*uid, *uid, *uid) != 0 ||
                    ::setresuid(*uid, *uid, *uid) != 0)) {
            ::_exit(1);
        }
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // As the service binds: closed connections of earlier tests on the port do not count.
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 || ::write(ready[1], "x", 1) != 1) {
            ::_exit(1);
        }
        for (;;) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0) ::_exit(1);
            serve_connection(connection, how);
            ::close(connection);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the fake server did not start";
    ::close(ready[0]);
    return server;
}

// Orphans come to this test while it lives: a browser launcher that a second start spawned is
// its child, and becomes this test's at the moment the start exits, before it can be reaped.
struct orphan_catcher {
    orphan_catcher() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    orphan_catcher(const orphan_catcher&) = delete;
    orphan_catcher& operator=(const orphan_catcher&) = delete;
    ~orphan_catcher() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // This test's children now, zombies included.
    static std::set<pid_t> children() {
        std::set<pid_t> found;
        for (const auto& item : fs::directory_iterator("/proc")) {
            const std::string name = item.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = testing::read_text(item.path() / "stat");
            const auto name_end = stat.rfind(')');
            if (name_end == std::string::npos) continue;
            // ") S <ppid> ..."
            if (std::stol(stat.substr(name_end + 4)) == ::getpid()) {
                found.insert(std::stoi(name));
            }
        }
        return found;
    }
};

struct start_result {
    int status = -1;
    long peak_kib = 0;      // the start's own peak resident memory
    std::string said;       // its standard error
    bool launched = false;  // it left a child behind: the browser launcher
};

// One second start of the unpacked copy under `root` on `port`, with the browser on and a
// launcher that does nothing, waited for until it exits.
start_result second_start(const fs::path& root, unsigned short port) {
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    testing::write_file(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    auto environment = testing::set(testing::service_environment(root));
    environment["CORVANE_NO_BROWSER"] = std::nullopt;
    environment["CORVANE_PORT"] = std::to_string(port);
    environment["PATH"] = bin.string() + ":" + std::getenv("PATH");
    const orphan_catcher catcher;
    const std::set<pid_t> before = orphan_catcher::children();
    testing::victim start =
        testing::start_child({.program = root / testing::service_program().filename(),
                              .arguments = {},
                              .argv0 = std::nullopt,
                              .environment = environment,
                              .console = -1,
                              .error_file = root / "second-start.txt"});
    start_result result;
    rusage usage{};
    // The exit is the event; a minute only catches a start that hangs.
    for (int waited = 0; waited < 6000 && result.status < 0; ++waited) {
        int status = 0;
        if (::wait4(start.pid, &status, WNOHANG, &usage) == start.pid) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            start.pid = -1;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    result.peak_kib = usage.ru_maxrss;
    result.said = testing::read_text(root / "second-start.txt");
    for (const pid_t child : orphan_catcher::children()) {
        if (before.contains(child)) continue;
        result.launched = true;
        ::waitpid(child, nullptr, 0);
    }
    return result;
}

std::string cannot_listen(unsigned short port) {
    return "Cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use\n";
}

// What a start says of a fake server of this test's program on its port.
std::string used_by_fake(unsigned short port, pid_t server) {
    return cannot_listen(port) + "Port " + std::to_string(port) +
           " is used by corvane_tests (PID " + std::to_string(server) + ")\n";
}

TEST(second_start_linux, another_program_of_this_account_is_named_and_no_page_opens) {
    const unsigned short port = testing::service_port();
    const testing::copy_owned_by copy(::geteuid());
    const testing::victim server = fake_server(port, behaviour::plain, std::nullopt);
    const start_result started = second_start(copy.root, port);
    EXPECT_EQ(started.status, 1);
    EXPECT_TRUE(started.said.ends_with(used_by_fake(port, server.pid))) << started.said;
    EXPECT_FALSE(started.launched);
}

TEST(second_start_linux, a_corvane_of_another_account_is_not_opened) {
    if (::geteuid() != 0) GTEST_SKIP() << testing::NEEDS_ROOT;
    const unsigned short port = testing::service_port();
    const struct {
        const char* what;
        bool real;
    } cases[] = {{"its real Corvane, which refuses this account", true},
                 {"a look-alike answering /health as Corvane does", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testing::copy_owned_by theirs(testing::NOBODY);
        std::optional<testing::own_process> real;
        testing::victim look_alike;
        if (c.real) {
            real = testing::adopted(testing::start_copy_as(testing::NOBODY, theirs.root));
            ASSERT_TRUE(testing::wait_until_listening(*real));
        } else {
            look_alike = fake_server(port, behaviour::corvane_health, testing::NOBODY);
        }
        const testing::copy_owned_by mine(0);
        const start_result started = second_start(mine.root, port);
        EXPECT_EQ(started.status, 1);
        EXPECT_TRUE(started.said.ends_with(cannot_listen(port) + OTHER_ACCOUNT)) << started.said;
        EXPECT_FALSE(started.launched);
    }
}

// Whatever the other side sends or withholds, the probe reads 16 KiB within 3 s at most, and
// the start stays small.
TEST(second_start_linux, servers_that_answer_without_end_are_probed_within_bounds) {
    if (::geteuid() != 0) GTEST_SKIP() << testing::NEEDS_ROOT;
    const unsigned short port = testing::service_port();
    for (const behaviour how :
         {behaviour::huge_body, behaviour::byte_by_byte, behaviour::never_closes}) {
        SCOPED_TRACE(static_cast<int>(how));
        // Another account's, so that nothing but the probe can tell whether it is Corvane.
        const testing::victim server = fake_server(port, how, testing::NOBODY);
        const testing::copy_owned_by mine(0);
        const start_result started = second_start(mine.root, port);
        EXPECT_EQ(started.status, 1);
        EXPECT_TRUE(started.said.ends_with(used_by_fake(port, server.pid))) << started.said;
        EXPECT_FALSE(started.launched);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers' shadow memory alone is larger; the probe's own bound is its test's.
        EXPECT_LT(started.peak_kib, 32 * 1024);
#endif
    }
}

}  // namespace
}  // namespace corvane
