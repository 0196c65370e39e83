// A process named in a record by name, pid and start time.
#include "process_words.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "json/writer.hpp"
#include "platform/system.hpp"

namespace corvane {
namespace {

std::string local_time_text(double seconds) {
    // Rounding down keeps times before 1970 in the right second: -0.5 becomes -1, where a plain
    // cast gives 0.
    const std::tm local = platform::local_time(static_cast<std::time_t>(std::floor(seconds)));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

std::string process_words(std::string_view name, platform::pid_type pid,
                          std::optional<double> create_time) {
    std::string words = "\"";
    words += name;
    words += "\" (PID ";
    words += std::to_string(pid);
    // A missing or non-finite time leaves only name and pid, as in "a.exe" (PID 7). The check must
    // precede the conversion to time_t, which is undefined for NaN or infinity.
    if (create_time && std::isfinite(*create_time)) {
        words += ", started ";
        words += local_time_text(*create_time);
        words += " local, ";
        json::write_number(words, *create_time);
    }
    words += ')';
    return words;
}

}  // namespace corvane
