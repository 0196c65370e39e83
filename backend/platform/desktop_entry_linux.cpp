// Desktop entry files as the autostart folders hold them: lines of "Key=Value" below group
// headers such as "[Desktop Entry]", read and changed on the text itself.
#include "platform/desktop_entry_linux.hpp"

#include <utility>

namespace corvane::platform::desktop {
namespace {

constexpr std::string_view MAIN_GROUP = "Desktop Entry";
constexpr std::string_view HIDDEN_KEY = "Hidden";

// One line of the file: its text without the line's end ("\n" or "\r\n"), and where the whole
// line, its end included, lies in the file.
struct line {
    std::string_view text;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view terminator;
};

std::vector<line> lines_of(std::string_view text) {
    std::vector<line> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
        line one{.text = text.substr(at, stop - at),
                 .begin = at,
                 .end = newline == std::string_view::npos ? text.size() : newline + 1,
                 .terminator = newline == std::string_view::npos ? "" : "\n"};
        if (one.text.ends_with('\r') && !one.terminator.empty()) {
            one.text.remove_suffix(1);
            one.terminator = "\r\n";
        }
        lines.push_back(one);
        at = one.end;
    }
    return lines;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The name of the group a header line opens; nothing for any other line.
std::optional<std::string_view> group_of(std::string_view text) {
    text = trimmed(text);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    return text.substr(1, text.size() - 2);
}

struct key_value {
    std::string_view key;  // with its locale, as in Name[de]
    std::string_view value;
};

// Blank lines, comments and lines without "=" hold no key.
std::optional<key_value> key_value_of(std::string_view text) {
    if (trimmed(text).empty() || trimmed(text).front() == '#') return std::nullopt;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return key_value{trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1))};
}

// The lines of the main group, its header excepted: [first, last) of `lines`, and the header's
// index. Nothing when there is no such group.
struct group_span {
    std::size_t header = 0;
    std::size_t first = 0;
    std::size_t last = 0;
};

std::optional<group_span> main_group(const std::vector<line>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (group_of(lines[i].text) != MAIN_GROUP) continue;
        std::size_t last = i + 1;
        while (last < lines.size() && !group_of(lines[last].text)) ++last;
        return group_span{i, i + 1, last};
    }
    return std::nullopt;
}

// The string escapes of desktop entries; any other backslash stays, for Exec's own quoting.
std::string unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[i + 1]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += value[i]; continue;
        }
        ++i;
    }
    return out;
}

bool is_hidden_line(std::string_view text) {
    const auto pair = key_value_of(text);
    return pair && pair->key == HIDDEN_KEY && pair->value == "true";
}

bool escapable_in_quotes(char c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

// One argument's worth of text outside quotes: %% is a %, any other field code goes.
void append_unquoted(std::string& argument, std::string_view exec, std::size_t& i, bool& had_code) {
    const char c = exec[i];
    if (c == '%' && i + 1 < exec.size()) {
        ++i;
        if (exec[i] == '%') {
            argument += '%';
        } else {
            had_code = true;
        }
        return;
    }
    if (c == '\\' && i + 1 < exec.size()) ++i;
    argument += exec[i];
}

}  // namespace

std::optional<entry_fields> parse_entry(std::string_view text) {
    const std::vector<line> lines = lines_of(text);
    const auto group = main_group(lines);
    if (!group) return std::nullopt;
    entry_fields fields;
    for (std::size_t i = group->first; i < group->last; ++i) {
        const auto pair = key_value_of(lines[i].text);
        if (!pair) continue;
        // The first of a repeated key counts, as in the readers of desktop sessions.
        if (pair->key == "Name" && !fields.name) fields.name = unescaped(pair->value);
        if (pair->key == "Exec" && !fields.exec) fields.exec = unescaped(pair->value);
        if (pair->key == HIDDEN_KEY) fields.hidden = pair->value == "true";
    }
    return fields;
}

std::optional<std::vector<std::string>> exec_arguments(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string argument;
    bool in_argument = false;
    bool had_code = false;
    const auto finish = [&] {
        // An argument that was a field code alone (%U) stands for nothing here.
        if (in_argument && !(argument.empty() && had_code)) arguments.push_back(argument);
        argument.clear();
        in_argument = false;
        had_code = false;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
            continue;
        }
        in_argument = true;
        if (c != '"') {
            append_unquoted(argument, exec, i, had_code);
            continue;
        }
        for (++i;; ++i) {
            if (i == exec.size()) return std::nullopt;  // the quote never closes
            if (exec[i] == '"') break;
            if (exec[i] == '\\' && i + 1 < exec.size() && escapable_in_quotes(exec[i + 1])) ++i;
            argument += exec[i];
        }
    }
    finish();
    return arguments;
}

std::optional<std::string> exec_program(std::string_view exec) {
    auto arguments = exec_arguments(exec);
    if (!arguments || arguments->empty()) return std::nullopt;
    std::size_t at = 0;
    const std::string_view first = (*arguments)[0];
    if (first == "env" || first.ends_with("/env")) {
        ++at;
        while (at < arguments->size() && (*arguments)[at].find('=') != std::string::npos &&
               !(*arguments)[at].starts_with('-')) {
            ++at;
        }
    }
    if (at == arguments->size()) return std::nullopt;
    return std::move((*arguments)[at]);
}

std::optional<std::string> with_hidden(std::string_view text) {
    const std::vector<line> lines = lines_of(text);
    const auto group = main_group(lines);
    if (!group) return std::nullopt;
    std::string out(text);
    for (std::size_t i = group->first; i < group->last; ++i) {
        const auto pair = key_value_of(lines[i].text);
        if (!pair || pair->key != HIDDEN_KEY) continue;
        out.replace(lines[i].begin, lines[i].text.size(), "Hidden=true");
        return out;
    }
    const line& header = lines[group->header];
    // The new line ends as the header does; a header that ends the file without a line end
    // gets one before the new line, which then ends the file the same way.
    const std::string inserted = header.terminator.empty()
                                     ? std::string("\nHidden=true")
                                     : "Hidden=true" + std::string(header.terminator);
    out.insert(header.end, inserted);
    return out;
}

std::string without_hidden(std::string_view text) {
    const std::vector<line> lines = lines_of(text);
    const auto group = main_group(lines);
    if (!group) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t i = group->first; i < group->last; ++i) {
        if (!is_hidden_line(lines[i].text)) continue;
        out += text.substr(copied, lines[i].begin - copied);
        copied = lines[i].end;
    }
    out += text.substr(copied);
    return out;
}

}  // namespace corvane::platform::desktop
