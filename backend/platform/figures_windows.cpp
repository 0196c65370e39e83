// The facts' figures on Windows come with the listing's own snapshot: nothing more is read.
#include "platform/figures.hpp"

namespace corvane::platform {

figures_read read_figures(std::span<const process_entry> entries,
                          const std::vector<bool>& /*wanted*/) {
    figures_read read{.figures = {}, .read_now = false};
    read.figures.reserve(entries.size());
    for (const process_entry& entry : entries) read.figures.push_back(entry.figures);
    return read;
}

}  // namespace corvane::platform
