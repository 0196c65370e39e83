// Audit records through the one logger, at INFO.
#include "audit.hpp"

#include <string>

#include "log.hpp"
#include "process_words.hpp"

namespace corvane::audit {

void process_action(std::string_view action, std::string_view name, platform::pid_type pid,
                    std::optional<double> create_time, std::string_view outcome) {
    std::string text(action);
    text += ' ';
    text += process_words(name, pid, create_time);
    text += ": ";
    text += outcome;
    // The assembled text goes in as the argument of a fixed format, so a percent sign in a process
    // name is not taken for a format directive.
    log::write(log::level::info, "Audit: %s", text);
}

void setting_change(std::string_view setting, std::string_view outcome) {
    std::string text(setting);
    text += ": ";
    text += outcome;
    log::write(log::level::info, "Audit: %s", text);
}

}  // namespace corvane::audit
