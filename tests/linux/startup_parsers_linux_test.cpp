// The text parsers behind what starts a process on Linux, on the strings themselves: cgroup
// files, desktop entries, Exec values, and the Hidden switch written into and out of a file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cgroup_linux.hpp"
#include "platform/desktop_entry_linux.hpp"

namespace corvane {
namespace {

using platform::service_unit;
namespace desktop = platform::desktop;

TEST(cgroup_linux, names_the_unit_its_manager_started) {
    struct row {
        std::string_view text;
        std::optional<service_unit> unit;
    };
    // In the older layout the closing "0::/" line names no unit, and it must not hide the one
    // found on the name=systemd line. That name may also stand in a comma-separated list of
    // controllers. A bare ".service" has nothing before its suffix and so is no unit.
    const row rows[] = {
        {"0::/system.slice/ssh.service\n", service_unit{"ssh.service", false}},
        {"0::/init.scope\n", service_unit{"init.scope", false}},
        {"0::/user.slice/user-1000.slice/session-3.scope\n",
         service_unit{"session-3.scope", false}},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-org.gnome.Terminal.slice/vte-spawn-1f.scope\n",
         service_unit{"vte-spawn-1f.scope", true}},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/pipewire.service\n",
         service_unit{"pipewire.service", true}},
        // The user's service manager itself is a unit of the system's.
        {"0::/user.slice/user-1000.slice/user@1000.service/init.scope\n",
         service_unit{"user@1000.service", false}},
        {"0::/user.slice/user-1000.slice/user@1000.service\n",
         service_unit{"user@1000.service", false}},
        // A unit's own cgroups below it, and a container's units: the host's unit counts.
        {"0::/system.slice/docker-ab12.scope/system.slice/nginx.service\n",
         service_unit{"docker-ab12.scope", false}},
        {"0::/system.slice/foo.service/payload\n", service_unit{"foo.service", false}},
        // Not a user's manager: the id after "@" is no uid.
        {"0::/system.slice/getty@tty1.service\n", service_unit{"getty@tty1.service", false}},
        // The older layout: controllers one per line, systemd's own hierarchy by name.
        {"12:pids:/system.slice/cron.service\n1:name=systemd:/system.slice/cron.service\n0::/\n",
         service_unit{"cron.service", false}},
        {"9:name=systemd:/corvane.slice/test.service\n4:memory:/x\n0::/\n",
         service_unit{"test.service", false}},
        {"1:cpu,name=systemd:/system.slice/a.service\n", service_unit{"a.service", false}},
        // Kernel threads, a container's root, a system without systemd, and junk.
        {"0::/\n", std::nullopt},
        {"0::/system.slice\n", std::nullopt},
        {"9:name=systemd:/\n0::/\n", std::nullopt},
        {"4:memory:/process_api/e2bc\n", std::nullopt},
        {"0::/docker/4f2a\n", std::nullopt},
        {"0::/.service\n", std::nullopt},
        {"", std::nullopt},
        {"garbage without colons\n0:/x.service\n", std::nullopt},
    };
    for (const row& r : rows) {
        // All rows fail on the same source line, so the trace is what tells which input was at
        // fault.
        SCOPED_TRACE(r.text);
        EXPECT_EQ(platform::cgroup::unit_from_cgroup(r.text), r.unit);
    }
}

TEST(desktop_entry_linux, reads_the_main_group_only) {
    struct row {
        std::string_view text;
        // Two levels of absence: no value here means the text has no main group, while an empty
        // name or exec inside it means the group lacks that key.
        std::optional<desktop::entry_fields> fields;
    };
    using fields = desktop::entry_fields;
    const row rows[] = {
        {"[Desktop Entry]\nName=Notes\nExec=notes --tray\n",
         fields{"Notes", "notes --tray", false}},
        {"# comment\n\n[Desktop Entry]\r\nName = Spaced \r\nHidden=true\r\nExec=a\r\n",
         fields{"Spaced", "a", true}},
        {"[Desktop Entry]\nName[de]=Notizen\nName=Notes\nHidden=false\n",
         fields{"Notes", std::nullopt, false}},
        {"[Desktop Entry]\nHidden=True\n", fields{std::nullopt, std::nullopt, false}},
        {"[Desktop Entry]\nExec=first\nExec=second\n", fields{std::nullopt, "first", false}},
        {"[Desktop Entry]\nExec=a\\sb\\\\c\\\"d\n", fields{std::nullopt, "a b\\c\\\"d", false}},
        // Keys of other groups are not the entry's.
        {"[Desktop Action x]\nExec=other\n[Desktop Entry]\nName=Main\n[Other]\nHidden=true\n",
         fields{"Main", std::nullopt, false}},
        {"Name=No group\nExec=x\n", std::nullopt},
        {"[Desktop Entr]\nExec=x\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const auto got = desktop::parse_entry(r.text);
        // This must be an ASSERT: the checks below dereference r.fields, which is empty in the
        // rows without a group. A mismatch ends the whole test, not just this row.
        ASSERT_EQ(got.has_value(), r.fields.has_value());
        if (!got) continue;
        EXPECT_EQ(got->name, r.fields->name);
        EXPECT_EQ(got->exec, r.fields->exec);
        EXPECT_EQ(got->hidden, r.fields->hidden);
    }
}

TEST(desktop_entry_linux, splits_exec_values_as_sessions_do) {
    using arguments = std::vector<std::string>;
    struct row {
        std::string_view exec;
        // No value means the quoting is broken; an empty list means the value was well formed but
        // left no arguments, as with "%U" alone.
        std::optional<arguments> split;
        // The first argument, except that env and the NAME=value words after it are skipped. "env
        // A=1" therefore has arguments but no program, and "sh -c" stays sh, whatever its script
        // runs.
        std::optional<std::string> program;
    };
    // A field code is dropped from within its argument, so --file=%f leaves "--file=", and %%
    // becomes a single percent sign. Blanks split only outside quotes, and a run of them counts as
    // one.
    const row rows[] = {
        {"notes --tray", arguments{"notes", "--tray"}, "notes"},
        {"  /opt/App  Dir/app  ", arguments{"/opt/App", "Dir/app"}, "/opt/App"},
        {"\"/opt/App Dir/app\" %U", arguments{"/opt/App Dir/app"}, "/opt/App Dir/app"},
        {"app --file=%f --pct=100%%", arguments{"app", "--file=", "--pct=100%"}, "app"},
        {"\"/a \\\"q\\\" \\$ \\` \\\\ b\" x", arguments{"/a \"q\" $ ` \\ b", "x"},
         "/a \"q\" $ ` \\ b"},
        {"/usr/bin/env LANG=C FOO=1 /usr/bin/tool -x",
         arguments{"/usr/bin/env", "LANG=C", "FOO=1", "/usr/bin/tool", "-x"}, "/usr/bin/tool"},
        {"env A=1 tool", arguments{"env", "A=1", "tool"}, "tool"},
        {"env A=1", arguments{"env", "A=1"}, std::nullopt},
        {"sh -c \"sleep 5; app\"", arguments{"sh", "-c", "sleep 5; app"}, "sh"},
        {"%U", arguments{}, std::nullopt},
        {"", arguments{}, std::nullopt},
        {"\"/opt/unterminated app", std::nullopt, std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.exec);
        EXPECT_EQ(desktop::exec_arguments(r.exec), r.split);
        EXPECT_EQ(desktop::exec_program(r.exec), r.program);
    }
}

TEST(desktop_entry_linux, hides_an_entry_and_shows_it_again) {
    struct row {
        std::string_view text;
        std::optional<std::string_view> hidden;  // nothing: no group to hide
        std::string_view shown_again;            // without_hidden of `hidden`
    };
    // A new key goes directly below the group's header and takes over that line's ending, \r\n
    // included. A header that ends the text without a line break gains one, which stays after the
    // key is removed, so that row does not return to its exact start.
    const row rows[] = {
        {"[Desktop Entry]\nName=A\nExec=a\n", "[Desktop Entry]\nHidden=true\nName=A\nExec=a\n",
         "[Desktop Entry]\nName=A\nExec=a\n"},
        {"# c\n[Desktop Entry]\r\nExec=a\r\n", "# c\n[Desktop Entry]\r\nHidden=true\r\nExec=a\r\n",
         "# c\n[Desktop Entry]\r\nExec=a\r\n"},
        // A Hidden key of its own is set in place (shown again, it is gone: the same meaning).
        {"[Desktop Entry]\nExec=a\nHidden = false\nName=A\n",
         "[Desktop Entry]\nExec=a\nHidden=true\nName=A\n", "[Desktop Entry]\nExec=a\nName=A\n"},
        {"[Desktop Entry]", "[Desktop Entry]\nHidden=true", "[Desktop Entry]\n"},
        // Only the main group's key is the entry's.
        {"[Desktop Action x]\nHidden=false\n[Desktop Entry]\nExec=a",
         "[Desktop Action x]\nHidden=false\n[Desktop Entry]\nHidden=true\nExec=a",
         "[Desktop Action x]\nHidden=false\n[Desktop Entry]\nExec=a"},
        {"Exec=a\n", std::nullopt, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const auto hidden = desktop::with_hidden(r.text);
        EXPECT_EQ(hidden, r.hidden);
        // The check above does not stop the test, so this also guards the dereferences below when
        // a text was expected but none came.
        if (!hidden) continue;
        // Reading the result back shows that the parser understands what the writer wrote, which
        // comparing text alone would not.
        EXPECT_TRUE(desktop::parse_entry(*hidden)->hidden);
        EXPECT_EQ(desktop::without_hidden(*hidden), r.shown_again);
    }
}

}  // namespace
}  // namespace corvane
