// Text another program chose cannot reorder, hide or break what stands beside it.
#include <gtest/gtest.h>

#include "text/visible_marks.hpp"

namespace corvane {
namespace {

TEST(visible_marks, mark_every_disguising_character_and_nothing_else) {
    const struct {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"notepad.exe", "notepad.exe"},
        {"", ""},
        {"evil\u202Egnp.exe", "evil⟨U+202E⟩gnp.exe"},
        {"\u202A\u202B\u202C\u202D", "⟨U+202A⟩⟨U+202B⟩⟨U+202C⟩⟨U+202D⟩"},
        {"a\u2066b\u2067c\u2068d\u2069", "a⟨U+2066⟩b⟨U+2067⟩c⟨U+2068⟩d⟨U+2069⟩"},
        {"\u200E\u200F\u061C", "⟨U+200E⟩⟨U+200F⟩⟨U+061C⟩"},
        {"pay\u200Bpal\u200C\u200D\u2060\u2064\uFEFF\u180E\u00AD",
         "pay⟨U+200B⟩pal⟨U+200C⟩⟨U+200D⟩⟨U+2060⟩⟨U+2064⟩⟨U+FEFF⟩⟨U+180E⟩⟨U+00AD⟩"},
        {"\U000E0041\U000E007F\U0001D173", "⟨U+E0041⟩⟨U+E007F⟩⟨U+1D173⟩"},
        // A line break in a name would start a forged record of its own.
        {"x\n2026-01-01 00:00:00,000 INFO forged", "x⟨U+000A⟩2026-01-01 00:00:00,000 INFO forged"},
        {std::string_view("a\0b\t\x7F\xC2\x85", 7), "a⟨U+0000⟩b⟨U+0009⟩⟨U+007F⟩⟨U+0085⟩"},
        {"\u2028\u2029", "⟨U+2028⟩⟨U+2029⟩"},
        // Neighbours of the set, and letters of right-to-left scripts, stay as they are.
        {"\u2010\u2030\u2070\u200A\uFEFE\u00AE", "\u2010\u2030\u2070\u200A\uFEFE\u00AE"},
        {"\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627",
         "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627"},
        {"caf\u00E9 \U0001F600", "caf\u00E9 \U0001F600"},
        // Bytes that are no UTF-8, and an override spelt as an overlong form, show as U+FFFD.
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xE2\x80", "\uFFFD\uFFFD"},
        {"\xF0\x82\x80\xAE", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(text::with_visible_marks(c.text), c.shown);
    }
}

}  // namespace
}  // namespace corvane
