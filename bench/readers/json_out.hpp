// The plain JSON writing that both minimal readers share: what any listing must do at least.
#pragma once

#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

// Builds one JSON object per process on the end of a caller's string. append_record writes the
// keys and punctuation itself and passes each field to the writer for its type. Commas between
// objects and the brackets around a list are left to the caller.
inline void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character; unsigned, it is copied as it stands.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    out += '"';
}

inline void append_double(std::string& out, double value) {
    std::array<char, 32> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    const std::string_view text(digits.data(),
                                static_cast<std::size_t>(result.ptr - digits.data()));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

inline void append_int(std::string& out, long value) {
    // The lowest 64-bit long takes 20 characters, so to_chars has room for any value and its error
    // code needs no check.
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

// One process as both readers list it.
struct record {
    long pid = 0;
    std::string name;
    std::string executable;
    std::string username;
    double create_time = 0.0;
    double cpu = 0.0;
    double mem = 0.0;
};

// One listing record with a constant verdict: the readers measure the reading, not the rules.
inline void append_record(std::string& out, const record& r) {
    out += "{\"pid\":";
    append_int(out, r.pid);
    out += ",\"name\":";
    append_json_string(out, r.name);
    out += ",\"executable\":";
    append_json_string(out, r.executable);
    out += ",\"username\":";
    append_json_string(out, r.username);
    out += ",\"create_time\":";
    append_double(out, r.create_time);
    out += ",\"cpu\":";
    append_double(out, r.cpu);
    out += ",\"mem\":";
    append_double(out, r.mem);
    // Appended raw, without append_json_string, so a quote or backslash added to these texts must
    // be escaped by hand. The last brace closes the object opened before the pid.
    out +=
        ",\"risk_level\":\"CAUTION\",\"risk_msg\":\"Not identified with enough confidence. "
        "Research it before stopping it.\",\"critical\":false,\"confidence\":\"low\"}";
}
