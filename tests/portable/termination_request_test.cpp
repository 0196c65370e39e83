// The termination request's conversions and the checks that answer before any process is opened.
#include <gtest/gtest.h>

#include <string>

#include "platform/processes.hpp"
#include "safety/termination.hpp"
#include "support/log_capture.hpp"
#include "support/termination_answers.hpp"

namespace corvane {
namespace {

using namespace std::string_literals;

constexpr const char* INVALID = R"({"success":false,"error":"Invalid process confirmation"})";
constexpr const char* UNCONFIRMED = R"({"success":false,"error":"Explicit confirmation required"})";
using testing::GONE;
using testing::PROTECTED;

struct request_case {
    std::string body;  // "{self}" stands for this process's id
    unsigned status;
    const char* answer;
};

std::string with_own_pid(std::string body) {
    const std::string own = std::to_string(platform::current_pid());
    for (std::size_t at; (at = body.find("{self}")) != std::string::npos;) body.replace(at, 6, own);
    return body;
}

TEST(terminate_request, converts_fields_and_answers_before_opening_a_process) {
    const request_case cases[] = {
        // Bodies that are no object: the "empty" ones lack a pid, the others are malformed.
        {"", 400, INVALID},
        {"{pid: 5}", 400, INVALID},
        {"null", 400, INVALID},
        {"0", 400, INVALID},
        {"[]", 400, INVALID},
        {R"("")", 400, INVALID},
        {"{}", 400, INVALID},
        {R"([{"pid":5,"create_time":1,"confirmed":true}])", 400, INVALID},
        // The whole body is the value: anything but white space after it makes it unreadable.
        {R"({"pid":{self},"create_time":1,"confirmed":true})"
         "\0garbage"s,
         400, INVALID},
        {R"({"pid":{self},"create_time":1,"confirmed":true})"
         "\0"s,
         400, INVALID},
        {R"({"pid":{self},"create_time":1,"confirmed":true} x)", 400, INVALID},
        {"{\"pid\":5,\"create_time\":1}\r\n\t ", 400, UNCONFIRMED},
        // A key named twice makes the body unreadable, wherever it stands and however it is
        // spelt: which of the two counts is a guess another reader may make the other way.
        {R"({"pid":{self},"pid":5,"create_time":1,"confirmed":true})", 400, INVALID},
        {R"({"pid":4,"create_time":1,"confirmed":true,"confirm\u0065d":false})", 400, INVALID},
        {R"({"pid":4,"create_time":1,"confirmed":{"a":1,"b":{"a":2},"a":3}})", 400, INVALID},
        {R"({"pid":4,"create_time":1,"confirmed":[{"a":1},{"a":2}],"x":{"a":3}})", 403, PROTECTED},
        {R"("pid")", 400, INVALID},
        {"7", 400, INVALID},
        {"true", 400, INVALID},
        // pid values that are no integer, whatever else the body holds.
        {R"({"pid":"abc","create_time":1,"confirmed":true})", 400, INVALID},
        {R"({"create_time":1,"confirmed":true})", 400, INVALID},
        {R"({"pid":null,"create_time":1,"confirmed":true})", 400, INVALID},
        {R"({"pid":[5],"create_time":1,"confirmed":true})", 400, INVALID},
        {R"({"pid":{},"create_time":1,"confirmed":true})", 400, INVALID},
        {R"({"pid":"","create_time":1,"confirmed":true})", 400, INVALID},
        {R"({"pid":"1.5","create_time":1,"confirmed":true})", 400, INVALID},
        {R"({"pid":"0x10","create_time":1,"confirmed":true})", 400, INVALID},
        {R"({"pid":"- 5","create_time":1,"confirmed":true})", 400, INVALID},
        {R"({"pid":"+","create_time":1,"confirmed":true})", 400, INVALID},
        // create_time values that are no number.
        {R"({"pid":5,"confirmed":true})", 400, INVALID},
        {R"({"pid":5,"create_time":null,"confirmed":true})", 400, INVALID},
        {R"({"pid":5,"create_time":"abc","confirmed":true})", 400, INVALID},
        {R"({"pid":5,"create_time":"0x10","confirmed":true})", 400, INVALID},
        {R"x({"pid":5,"create_time":"nan(1)","confirmed":true})x", 400, INVALID},
        {R"({"pid":5,"create_time":"1e","confirmed":true})", 400, INVALID},
        {R"({"pid":5,"create_time":"+-1","confirmed":true})", 400, INVALID},
        {R"({"pid":5,"create_time":[1],"confirmed":true})", 400, INVALID},
        // Accepted conversions reach the confirmation, which comes before the protected ids.
        {R"({"pid":0,"create_time":1})", 400, UNCONFIRMED},
        {R"({"pid":5.9,"create_time":" 1.5\n"})", 400, UNCONFIRMED},
        {R"({"pid":"  +5 ","create_time":"-Infinity"})", 400, UNCONFIRMED},
        {R"({"pid":true,"create_time":"NaN"})", 400, UNCONFIRMED},
        {R"({"pid":1e300,"create_time":"1e400"})", 400, UNCONFIRMED},
        {R"({"pid":"123456789012345678901234567890","create_time":false})", 400, UNCONFIRMED},
        {R"({"pid":5,"create_time":"5.","confirmed":null})", 400, UNCONFIRMED},
        {R"({"pid":5,"create_time":".5","confirmed":false})", 400, UNCONFIRMED},
        {R"({"pid":5,"create_time":1,"confirmed":0.0})", 400, UNCONFIRMED},
        {R"({"pid":5,"create_time":1,"confirmed":""})", 400, UNCONFIRMED},
        {R"({"pid":5,"create_time":1,"confirmed":[]})", 400, UNCONFIRMED},
        {R"({"pid":5,"create_time":1,"confirmed":{}})", 400, UNCONFIRMED},
        // Protected ids, with every kind of confirmation.
        {R"({"pid":0,"create_time":1,"confirmed":"false"})", 403, PROTECTED},
        {R"({"pid":4,"create_time":1,"confirmed":1})", 403, PROTECTED},
        {R"({"pid":4.7,"create_time":1,"confirmed":[0]})", 403, PROTECTED},
        {R"({"pid":"4","create_time":1,"confirmed":{"a":0}})", 403, PROTECTED},
        {R"({"pid":" -0 ","create_time":1,"confirmed":true})", 403, PROTECTED},
        {R"({"pid":false,"create_time":true,"confirmed":true})", 403, PROTECTED},
        {R"({"pid":{self},"create_time":1,"confirmed":true})", 403, PROTECTED},
        {R"({"pid":"{self}","name":"whatever","create_time":1,"confirmed":true})", 403, PROTECTED},
        // Ids that no process can have.
        {R"({"pid":-1,"create_time":1,"confirmed":true})", 404, GONE},
        {R"({"pid":-5.5,"create_time":1,"confirmed":true})", 404, GONE},
        {R"({"pid":1e300,"create_time":1,"confirmed":true})", 404, GONE},
        {R"({"pid":-1e300,"create_time":1,"confirmed":true})", 404, GONE},
        {R"({"pid":18446744073709551615,"create_time":1,"confirmed":true})", 404, GONE},
        {R"({"pid":1099511627776,"create_time":1,"confirmed":true})", 404, GONE},
        {R"({"pid":"123456789012345678901234567890","create_time":1,"confirmed":true})", 404, GONE},
        {R"({"pid":"-9223372036854775808","create_time":1,"confirmed":true})", 404, GONE},
    };
    const testing::log_capture log;
    for (const request_case& c : cases) {
        const std::string body = with_own_pid(c.body);
        const http::response answer =
            safety::terminate({.verb = http::method::post, .path = "/terminate", .body = body});
        EXPECT_EQ(answer.status, c.status) << body;
        EXPECT_EQ(answer.body, c.answer) << body;
        EXPECT_EQ(answer.content_type, "application/json") << body;
    }
    EXPECT_EQ(log.file_text(), "") << "none of these answers is a failure worth a record";
}

}  // namespace
}  // namespace corvane
