// Placeholder until the termination lands.
#include <stdexcept>

#include "safety/termination.hpp"

namespace corvane::safety {
http::response terminate(const http::request&) { throw std::runtime_error("termination not built yet"); }
}  // namespace corvane::safety
