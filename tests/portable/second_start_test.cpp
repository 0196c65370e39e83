// The second start's one decision over every kind of evidence: only this account's Corvane
// opens a page, and each refusal says who holds the port.
#include <gtest/gtest.h>

#include "second_start.hpp"

namespace corvane {
namespace {

using platform::account_relation;
using platform::socket_owner;
using server::start_outcome_kind;

// Feeds server::decide_start hand-made evidence about who holds the port and compares the kind,
// the page flag, the log level and the exact lines of the outcome. A row combines the port's
// holder (or a failed lookup), the session's mark and the health answer, and runs twice, with and
// without a browser. No second process has to be started to produce a situation.
constexpr unsigned short PORT = 5123;
// First line of every refusal. It joins the port and the reason given to decide_start, so PORT,
// that reason and this text must change together.
constexpr const char* CANNOT = "Cannot listen on 127.0.0.1:5123: Address already in use";
constexpr const char* RUNNING_HERE = "Corvane is already running; its page is open in your browser";
// Where the start opens no browser (at sign-in, or switched off), the page is not claimed open.
constexpr const char* RUNNING_AT = "Corvane is already running at http://127.0.0.1:5123/";
// Names no account, although held_by fills one in.
constexpr const char* OTHER_ACCOUNT =
    "Corvane is already running for another account on this computer, so it cannot start for "
    "you";

// Builds an owner from the parts that the rows vary; account name and creation time are the same
// for all. An owner whose process could not be named has no pid and an empty program.
socket_owner held_by(account_relation relation, std::optional<platform::pid_type> pid,
                     std::string program, bool runs_this_program) {
    return {.relation = relation,
            .account = "someone",
            .pid = pid,
            .program = std::move(program),
            .create_time = std::nullopt,
            .runs_this_program = runs_this_program};
}

TEST(second_start, only_this_accounts_corvane_opens_its_page) {
    const auto own_corvane = held_by(account_relation::own, 42, "corvane.exe", true);
    const auto own_other = held_by(account_relation::own, 43, "node.exe", false);
    const auto their_corvane = held_by(account_relation::other, 44, "corvane.exe", true);
    // The name holds a right-to-left override. The expected line further down repeats it
    // unchanged, so replacing such characters is no part of decide_start.
    const auto their_other = held_by(account_relation::other, 45, "evil\u202Egnp.exe", false);
    // Linux, not as root: another account's descriptors cannot be read, so no process is named.
    const auto their_unnamed = held_by(account_relation::other, std::nullopt, "", false);
    // The account is known here but not the process, so the refusal can only speak of "another
    // program". With the relation unknown, as in the next one, the mark gains weight.
    const auto unnamed_here = held_by(account_relation::own, std::nullopt, "", false);
    const auto unnamed_owner = held_by(account_relation::unknown, std::nullopt, "", false);
    // The two lookup failures lead to different outcomes. "gone" means that nobody holds the port,
    // so the start just cannot listen, even with the mark set. An unreadable table leaves the
    // question open, and mark and health decide as they do for an unknown owner.
    const auto gone = platform::fail(platform::failure_kind::gone, 2, "nothing listens");
    const auto unreadable = platform::fail(platform::failure_kind::other, 5, "table unreadable");
    using answer = http::health_answer;
    // No single piece of evidence is enough. PID 42 runs this program but fails the health check,
    // so it counts as another program; PID 43 answers as Corvane but does not run this program, so
    // it does too. A named owner outweighs the mark: PID 44 belongs to another account and is
    // refused although the mark is set.
    const struct {
        const char* what;
        platform::result<socket_owner> holder;
        bool mark;
        // Empty when there is no health answer at all, which differs from answer::other, an answer
        // that is not Corvane's.
        std::optional<answer> health;
        start_outcome_kind kind;
        const char* line;  // the second line; nothing for running_here and cannot_listen
    } cases[] = {
        {"this account's Corvane", own_corvane, false, answer::corvane,
         start_outcome_kind::running_here, nullptr},
        {"this account's Corvane, hung", own_corvane, false, answer::other,
         start_outcome_kind::other_program, "Port 5123 is used by corvane.exe (PID 42)"},
        {"another program of this account that answers as Corvane", own_other, false,
         answer::corvane, start_outcome_kind::other_program,
         "Port 5123 is used by node.exe (PID 43)"},
        {"a program of this account not found in time", unnamed_here, false, std::nullopt,
         start_outcome_kind::other_program, "Port 5123 is used by another program"},
        {"another account's Corvane", their_corvane, true, answer::corvane,
         start_outcome_kind::other_account, OTHER_ACCOUNT},
        {"another account's look-alike", their_other, false, answer::corvane,
         start_outcome_kind::other_account, OTHER_ACCOUNT},
        {"another account's program", their_other, false, answer::other,
         start_outcome_kind::other_program, "Port 5123 is used by evil\u202Egnp.exe (PID 45)"},
        {"another account's Corvane, refusing us", their_unnamed, false, answer::another_account,
         start_outcome_kind::other_account, OTHER_ACCOUNT},
        {"another account's program, unnamed", their_unnamed, false, answer::other,
         start_outcome_kind::other_program, "Port 5123 is used by a program of another account"},
        // No owners named (Wine): the session's mark decides whose Corvane answers.
        {"no owners, this account's mark", unnamed_owner, true, answer::corvane,
         start_outcome_kind::running_here, nullptr},
        {"no owners, no mark", unnamed_owner, false, answer::corvane,
         start_outcome_kind::other_account, OTHER_ACCOUNT},
        {"no owners, the mark, another program", unnamed_owner, true, answer::other,
         start_outcome_kind::other_program, "Port 5123 is used by another program"},
        {"table unreadable, the mark", unreadable, true, answer::corvane,
         start_outcome_kind::running_here, nullptr},
        {"table unreadable, refused", unreadable, false, answer::another_account,
         start_outcome_kind::other_account, OTHER_ACCOUNT},
        {"nothing listens (a reserved range, no rights)", gone, true, std::nullopt,
         start_outcome_kind::cannot_listen, nullptr},
    };
    for (const auto& c : cases) {
        // The browser switch may change only the wording for running_here; each refusal must read
        // the same in both passes.
        for (const bool browser : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (browser ? "" : ", no browser"));
            const server::start_outcome outcome =
                server::decide_start({.reason = "Address already in use",
                                      .holder = c.holder,
                                      .mark_held_elsewhere = c.mark,
                                      .health = c.health},
                                     PORT, browser);
            EXPECT_EQ(outcome.kind, c.kind);
            const bool here = c.kind == start_outcome_kind::running_here;
            // Expected true in the pass without a browser as well, so the flag follows the kind of
            // outcome and not the switch.
            EXPECT_EQ(outcome.opens_page, here);
            EXPECT_EQ(outcome.level, here ? log::level::info : log::level::error);
            std::vector<std::string> lines;
            if (here) {
                lines = {browser ? RUNNING_HERE : RUNNING_AT};
            } else {
                // The general failure comes first and the holder second. Comparing whole vectors
                // also catches a missing, extra or swapped line; cannot_listen has the first line
                // only.
                lines = {CANNOT};
                if (c.line) lines.emplace_back(c.line);
            }
            EXPECT_EQ(outcome.lines, lines);
        }
    }
}

}  // namespace
}  // namespace corvane
