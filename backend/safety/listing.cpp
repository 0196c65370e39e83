// Placeholder until the listing lands.
#include <stdexcept>

#include "safety/listing.hpp"

namespace corvane::safety {
http::response processes(const http::request&) { throw std::runtime_error("listing not built yet"); }
}  // namespace corvane::safety
