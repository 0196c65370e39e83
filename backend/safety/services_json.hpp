// The services a process hosts, as the facts and the starters' answer both list them.
#pragma once

#include <string>

#include "json/writer.hpp"

namespace corvane::safety {

// `[{"name": ..., "display_name": ...}, ...]`, each object closed after what `more` adds to it.
template <class Services, class More>
void write_services(std::string& out, const Services& services, const More& more) {
    out += '[';
    for (const auto& service : services) {
        if (out.back() != '[') out += ',';
        out += "{\"name\":";
        json::write_string(out, service.name);
        out += ",\"display_name\":";
        json::write_string(out, service.display_name);
        more(out, service);
        out += '}';
    }
    out += ']';
}

}  // namespace corvane::safety
