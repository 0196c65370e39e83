// Text that another program chose (a process name, a window title, a version string, a command
// line), made unable to disguise itself: the one set of characters that reorder, hide or break
// the text around them, and the visible mark each is written as.
#pragma once

#include <string>
#include <string_view>

namespace corvane::text {

// The bidirectional controls (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F, U+061C), the
// other invisible format characters (U+00AD, U+180E, U+200B-U+200D, U+2060-U+2065,
// U+206A-U+206F, U+FEFF, U+FFF9-U+FFFB, U+1D173-U+1D17A, U+E0001, U+E0020-U+E007F), the line
// and paragraph separators (U+2028, U+2029) and the control characters (U+0000-U+001F,
// U+007F-U+009F). docs/security.md lists the same set for the page.
bool is_disguising(char32_t code_point);

// `text` with every disguising character written as its mark, "⟨U+202E⟩", and every byte that
// is not UTF-8 as U+FFFD; text without either comes back unchanged.
std::string with_visible_marks(std::string_view text);

}  // namespace corvane::text
