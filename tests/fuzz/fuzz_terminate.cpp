// Raw bodies into POST /terminate over the fake process table: every answer is one that the
// checks can give, and a termination goes out only for the victim that the body named.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "check.hpp"
#include "fake_processes.hpp"
#include "log.hpp"
#include "safety/termination.hpp"

namespace corvane::fuzz {
namespace {

using nlohmann::json;

constexpr std::string_view REQUESTED = R"({"success":true,"message":"Termination requested"})";
constexpr std::string_view DENIED =
    R"({"success":false,"error":"Access denied. Corvane did not change the process."})";
constexpr std::string_view FAILED =
    R"({"success":false,"error":"Termination failed. No forced kill was attempted."})";

struct known_answer {
    unsigned status;
    std::string_view body;
};

// Every answer of termination.cpp and its risk check, body and all.
constexpr std::array<known_answer, 9> KNOWN_ANSWERS = {{
    {200, REQUESTED},
    {400, R"({"success":false,"error":"Invalid process confirmation"})"},
    {400, R"({"success":false,"error":"Explicit confirmation required"})"},
    {403, R"({"success":false,"error":"Blocked: protected process"})"},
    {403, R"({"success":false,"error":"Blocked: critical Windows process"})"},
    {403, DENIED},
    {404, R"({"success":false,"error":"Process no longer exists"})"},
    {409, R"({"success":false,"error":"Process changed; refresh and review it again"})"},
    {500, FAILED},
}};

constexpr std::string_view BLANKS = " \t\n\v\f\r";

std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

bool names_victim(const json& name) {
    if (!name.is_string()) return false;
    const std::string_view given = trim(name.get_ref<const std::string&>());
    return std::ranges::equal(given, VICTIM.name, [](unsigned char a, unsigned char b) {
        return std::tolower(a) == std::tolower(b);
    });
}

// The start time a field gives, read more loosely than the service reads it (any form strtod
// takes), since it only has to confirm a match the service already made.
double seconds_in(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (!value.is_string()) return std::nan("");
    const std::string text(trim(value.get_ref<const std::string&>()));
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && !text.empty() ? seconds : std::nan("");
}

bool within(double seconds, double tolerance) {
    return std::fabs(seconds - VICTIM.create_time) <= tolerance;
}

// Counts the keys as the lexer meets them, whatever the document keeps of them.
struct key_counter : nlohmann::json_sax<json> {
    std::size_t keys = 0;
    bool null() override { return true; }
    bool boolean(bool /*value*/) override { return true; }
    bool number_integer(number_integer_t /*value*/) override { return true; }
    bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
    bool string(string_t& /*value*/) override { return true; }
    bool binary(binary_t& /*value*/) override { return true; }
    bool start_object(std::size_t /*size*/) override { return true; }
    bool key(string_t& /*value*/) override {
        ++keys;
        return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t /*size*/) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t /*at*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*e*/) override {
        return false;
    }
};

std::size_t keys_kept(const json& value) {
    std::size_t kept = value.is_object() ? value.size() : 0;
    if (value.is_structured()) {
        for (const json& inner : value) kept += keys_kept(inner);
    }
    return kept;
}

// A document that kept fewer keys than the text holds took one of two same-named keys.
bool names_a_key_twice(std::string_view input, const json& body) {
    key_counter counter;
    json::sax_parse(input, &counter, json::input_format_t::json, false);
    return counter.keys != keys_kept(body);
}

json member(const json& body, const char* key) {
    if (!body.is_object() || !body.contains(key)) return nullptr;
    return body.at(key);
}

// The victim's listed record as the page sends it, give or take how its name is written and
// half the start time tolerance: this must be ended.
bool is_plain_request_for_victim(const json& body) {
    const json pid = member(body, "pid");
    return pid.is_number_integer() && pid.get<std::int64_t>() == VICTIM.pid &&
           names_victim(member(body, "name")) && member(body, "create_time").is_number() &&
           within(member(body, "create_time").get<double>(), 0.005) &&
           member(body, "confirmed") == true;
}

void check(std::string_view input, const http::response& answer,
           const std::vector<termination_call>& calls) {
    const std::string text = std::to_string(answer.status) + " " + answer.body;
    require(std::ranges::any_of(KNOWN_ANSWERS,
                                [&](const known_answer& known) {
                                    return known.status == answer.status &&
                                           known.body == answer.body;
                                }),
            "an answer that the termination checks never give", text);
    require(answer.content_type == "application/json", "an answer that is not JSON", text);
    require(calls.size() <= 1, "more than one process opened for one request", text);

    const bool sent = !calls.empty() && calls.front().sent;
    require(sent == (answer.status == 200), "a termination sent without 200, or 200 without one",
            text);
    const auto opened = [&](platform::pid_type pid) {
        return !calls.empty() && calls.front().pid == pid;
    };
    require(opened(DENIED_PID) == (answer.body == DENIED),
            "access denied answered for another process, or not for the guarded one", text);
    require(opened(FAILING_PID) == (answer.body == FAILED),
            "failure answered for another process, or not for the failing one", text);

    // The whole input is the body: nlohmann's lexer ends at a NUL byte, which JSON never holds.
    const json body =
        input.contains('\0') ? json(json::value_t::discarded) : json::parse(input, nullptr, false);
    const bool repeated = !body.is_discarded() && names_a_key_twice(input, body);
    if (is_plain_request_for_victim(body) && !repeated) {
        require(answer.status == 200, "the victim's own record was refused", text);
    }
    if (!sent) return;
    require(!repeated, "a termination sent for a body that names a key twice", text);
    require(opened(VICTIM.pid), "a termination sent to a process other than the victim", text);
    require(names_victim(member(body, "name")), "a termination sent for another name", text);
    // The service allows a few units of the last place beyond 0.01 s.
    require(within(seconds_in(member(body, "create_time")), 0.01 + 1e-6),
            "a termination sent for another start time", text);
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // Failures of the failing process are logged; a million of them say nothing.
    corvane::log::use_sinks(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = corvane::fuzz;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::take_termination_calls();
    const corvane::http::response answer = corvane::safety::terminate(
        {.verb = corvane::http::method::post, .path = "/terminate", .body = input});
    fuzz::check(input, answer, fuzz::take_termination_calls());
    return 0;
}
