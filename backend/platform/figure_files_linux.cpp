// The figure files of /proc: "name: value" lines (io), numbers in a row (statm), and
// "Name:   1234 kB" lines (status, meminfo).
#include "platform/figure_files_linux.hpp"

#include <charconv>

namespace corvane::platform::procfs {
namespace {

std::optional<std::uint64_t> number_at(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// The text after "name:" on the line that begins with it; nothing when no line does.
std::optional<std::string_view> line_value(std::string_view text, std::string_view name) {
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
            return line.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> whole_number(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    const auto number = number_at(*value);
    if (!number || !(value->empty() || value->front() == ' ')) return std::nullopt;
    return number;
}

}  // namespace

std::optional<io_counts> parse_io(std::string_view text) {
    const auto read = whole_number(line_value(text, "read_bytes"));
    const auto write = whole_number(line_value(text, "write_bytes"));
    if (!read || !write) return std::nullopt;
    return io_counts{*read, *write};
}

std::optional<statm_pages> parse_statm(std::string_view text) {
    const auto size = number_at(text);
    const auto resident = size ? number_at(text) : std::nullopt;
    const auto shared = resident ? number_at(text) : std::nullopt;
    if (!shared || *shared > *resident) return std::nullopt;
    return statm_pages{*resident, *shared};
}

std::optional<std::uint64_t> kilobyte_line(std::string_view text, std::string_view name) {
    auto value = line_value(text, name);
    if (!value) return std::nullopt;
    const auto kilobytes = number_at(*value);
    if (!kilobytes || value->find_first_not_of(' ') == std::string_view::npos ||
        value->substr(value->find_first_not_of(' ')) != "kB") {
        return std::nullopt;
    }
    constexpr std::uint64_t most = UINT64_MAX / 1024;
    if (*kilobytes > most) return std::nullopt;
    return *kilobytes * 1024;
}

}  // namespace corvane::platform::procfs
