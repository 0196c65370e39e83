// Times the service's own JSON writer on synthetic process records: the share of a listing that
// goes to building its answer. Links backend/json/writer.cpp, the code the listing uses.
//
//   json_share [--records N] [--seconds S]   prints {"records","bytes","cpu_ms"} per answer
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"

namespace {

struct record {
    std::int64_t pid;
    std::string name;
    std::string executable;
    std::string username;
    double create_time;
    double cpu;
    double mem;
};

struct verdict {
    std::string_view level;
    std::string_view message;
    bool critical;
    std::string_view confidence;
};

constexpr verdict UNKNOWN = {
    "CAUTION", "Not identified with enough confidence. Research it before stopping it.", false,
    "low"};

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Records shaped like a machine running the benchmark's idle sleepers: long names and paths,
// a few owners, start times with fractions, small memory shares, mostly idle CPU.
std::vector<record> synthetic(std::size_t count) {
    std::vector<record> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<double>(i);
        records.push_back({static_cast<std::int64_t>(1000 + i), "corvane-bench-idle-sleeper",
                           "/tmp/corvane-bench-sleepers-x1y2z3/corvane-bench-idle-sleeper",
                           i % 50 == 0 ? "nobody" : "root", 1766268000.0 + n * 0.01 + 0.37,
                           i % 7 == 0 ? 0.98 + n * 1e-4 : 0.0, 0.0021 + n * 1e-7});
    }
    return records;
}

void write_record(std::string& out, const record& r, const verdict& v) {
    using namespace corvane::json;
    out += "{\"pid\":";
    write_number(out, r.pid);
    out += ",\"name\":";
    write_string(out, r.name);
    out += ",\"executable\":";
    write_string(out, r.executable);
    out += ",\"username\":";
    write_string(out, r.username);
    out += ",\"create_time\":";
    write_number(out, r.create_time);
    out += ",\"cpu\":";
    write_number(out, r.cpu);
    out += ",\"mem\":";
    write_number(out, r.mem);
    out += ",\"risk_level\":";
    write_string(out, v.level);
    out += ",\"risk_msg\":";
    write_string(out, v.message);
    out += ",\"critical\":";
    write_bool(out, v.critical);
    out += ",\"confidence\":";
    write_string(out, v.confidence);
    out += '}';
}

// Reserves room up front as the listing does, so the figure is the writing alone.
std::string answer(const std::vector<record>& records) {
    std::string out;
    out.reserve(records.size() * (256 + 26 + 60 + 6 + UNKNOWN.message.size()));
    out += '[';
    for (const record& r : records) {
        if (out.size() > 1) out += ',';
        write_record(out, r, UNKNOWN);
    }
    out += ']';
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 5000;
    double min_seconds = 1.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--records") count = std::strtoul(argv[i + 1], nullptr, 10);
        if (option == "--seconds") min_seconds = std::strtod(argv[i + 1], nullptr);
    }
    const std::vector<record> records = synthetic(count);
    std::size_t bytes = answer(records).size();
    const double start = cpu_seconds();
    long iterations = 0;
    while (iterations < 5 || cpu_seconds() - start < min_seconds) {
        bytes = answer(records).size();
        ++iterations;
    }
    const double per_answer = (cpu_seconds() - start) / static_cast<double>(iterations);
    std::printf("{\"records\":%zu,\"bytes\":%zu,\"iterations\":%ld,\"cpu_ms\":%.4f}\n", count,
                bytes, iterations, 1e3 * per_answer);
    return 0;
}
