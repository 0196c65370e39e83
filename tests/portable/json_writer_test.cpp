// The JSON writer on hostile bytes and awkward numbers: what reaches the page is always valid.
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

using namespace std::string_view_literals;

// `before`, then U+FFFD `count` times: it stands in for every byte that does not begin a valid
// sequence.
std::string replaced(std::size_t count, std::string before = {}) {
    for (std::size_t i = 0; i < count; ++i) before.append("\xEF\xBF\xBD");
    return before;
}

TEST(json_writer, strings_come_out_valid_and_escaped) {
    struct row {
        std::string_view text;
        std::string expected;  // without the quotes
    };
    const std::vector<row> rows = {
        {"plain", "plain"},
        {"\"\\\n\r\t\b\f", R"(\"\\\n\r\t\b\f)"},
        {"C:\\Apps\\x \"y\"", R"(C:\\Apps\\x \"y\")"},  // plain runs between escapes
        {"\x01", R"(\u0001)"},
        {"\x1f", R"(\u001f)"},
        {"\x7f", R"(\u007f)"},
        {"a\0b"sv, R"(a\u0000b)"},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // kept as they are
        {"\xC0\x80", replaced(2)},                                           // an overlong NUL
        {"\xED\xA0\x80", replaced(3)},                                       // a surrogate
        {"\xF4\x90\x80\x80", replaced(4)},                                   // past U+10FFFF
        {"\xE2\x82", replaced(2)},  // cut off before its last byte
        {"x\xE2\x82", replaced(2, "x")},
        {"\xff\xfe", replaced(2)},
        {"\x80", replaced(1)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(std::string(r.text)));
        std::string out;
        json::write_string(out, r.text);
        EXPECT_EQ(out.substr(1, out.size() - 2), r.expected);
        EXPECT_EQ(out.front(), '"');
        EXPECT_EQ(out.back(), '"');
    }
}

TEST(json_writer, numbers_are_float_literals_or_null) {
    struct row {
        double value;
        std::string expected;
    };
    const std::vector<row> rows = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {1797840379.6810904, "1797840379.6810904"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected);
        std::string out;
        json::write_number(out, r.value);
        EXPECT_EQ(out, r.expected);
    }
    std::string integers;
    json::write_number(integers, std::numeric_limits<std::int64_t>::min());
    integers += ',';
    json::write_number(integers, std::int64_t{0});
    EXPECT_EQ(integers, "-9223372036854775808,0");
}

}  // namespace
}  // namespace corvane
