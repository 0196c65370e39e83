// Marks for the characters that would let a name reorder or hide what stands beside it.
#include "text/visible_marks.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "json/writer.hpp"

namespace corvane::text {
namespace {

// Inclusive ranges, in ascending order.
constexpr std::pair<char32_t, char32_t> DISGUISING[] = {
    {0x0000, 0x001F},    // C0 controls: a line break would forge a log record
    {0x007F, 0x009F},    // DEL and the C1 controls
    {0x00AD, 0x00AD},    // soft hyphen
    {0x061C, 0x061C},    // Arabic letter mark
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width space, non-joiner and joiner; the two direction marks
    {0x2028, 0x2029},    // line and paragraph separators
    {0x202A, 0x202E},    // embeddings and overrides
    {0x2060, 0x206F},    // word joiner, invisible operators, isolates, deprecated controls
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
    {0xFFF9, 0xFFFB},    // interlinear annotation
    {0x1D173, 0x1D17A},  // musical format characters
    {0xE0001, 0xE0001},  // language tag
    {0xE0020, 0xE007F},  // tag characters
};

// The code point of the valid UTF-8 sequence at the front of `text`, and its length.
std::pair<char32_t, std::size_t> decode_front(std::string_view text) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    if (lead < 0xE0) return {(char32_t{lead} & 0x1F) << 6 | (byte(1) & 0x3F), 2};
    if (lead < 0xF0) {
        return {(char32_t{lead} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F),
                3};
    }
    return {(char32_t{lead} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 |
                (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F),
            4};
}

void write_mark(std::string& out, char32_t code_point) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(code_point));
    out += "\u27E8U+";
    out += digits;
    out += "\u27E9";
}

}  // namespace

bool is_disguising(char32_t code_point) {
    return std::ranges::any_of(DISGUISING, [&](const auto& range) {
        return code_point >= range.first && code_point <= range.second;
    });
}

std::string with_visible_marks(std::string_view text) {
    const std::string valid = json::repaired_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::string_view rest = valid; !rest.empty();) {
        const auto [code_point, length] = decode_front(rest);
        if (is_disguising(code_point)) {
            write_mark(out, code_point);
        } else {
            out += rest.substr(0, length);
        }
        rest.remove_prefix(length);
    }
    return out;
}

}  // namespace corvane::text
