// Hostile requests against the running program: each is refused with the right status and
// envelope, and the victim it names, a child of this test, stays alive. Malformed requests go
// out byte for byte, as no ordinary HTTP client would send them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "http/router.hpp"
#include "support/service_copy.hpp"
#include "support/test_paths.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

using nlohmann::json;
// "$BODY" becomes a confirmation that names the victim exactly ("$PID", "$NAME" and "$TIME"
// its parts), "$PORT" the service's port, "$LENGTH" the length of what follows the last head.
struct attack {
    const char* what;
    // A std::string and not a C string, because one row carries a NUL byte that has to reach the
    // socket. Placeholders stay in it until the test knows the port and the victim.
    std::string raw;
    unsigned status;
    const char* envelope;  // the key the JSON answer leads with; "" when the body is no JSON
    // Passed to send_raw as it stands. The two rows that set it to 1 are the one-byte-write cases,
    // one to be refused and one to be served, so splitting a head must not change either verdict.
    std::size_t piece = 0;
};

// Replaces every occurrence and returns the changed copy; text without the token comes back as it
// was, so each row can go through all the replacements.
std::string replaced(std::string text, const std::string& token, const std::string& value) {
    // The search resumes behind the inserted value, so a value that itself contained the token
    // would not be expanded again and the loop ends. An empty token would match everywhere and
    // must not be passed.
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
    return text;
}

// `headers` is a run of whole header lines, each ending in CRLF, or the Content-Length line would
// be glued to the last of them. The length stays a placeholder because the body's size is known
// only after "$BODY" has been filled in.
std::string post_terminate(const std::string& headers, const std::string& body = "$BODY") {
    return "POST /terminate HTTP/1.1\r\n" + headers + "Content-Length: $LENGTH\r\n\r\n" + body;
}

const std::string OWN_HOST = "Host: 127.0.0.1:$PORT\r\n";
const std::string JSON_TYPE = "Content-Type: application/json\r\n";
// Only get() adds this line. The POST rows leave it out, and HTTP/1.1 keeps a connection open by
// default, so a second request behind the first could still be read from it.
const std::string CLOSE = "Connection: close\r\n";

// A request whose framing Beast would read as no body, with the victim's confirmation behind
// it as a second request (request smuggling).
std::string smuggled(const std::string& transfer_encoding) {
    // The outer request is a harmless POST to /health; the dangerous part is the complete POST
    // /terminate behind it. "$LENGTH" occurs only in that inner head and is measured from the last
    // blank line, so it covers the inner body alone and the second request is well formed.
    return "POST /health HTTP/1.1\r\n" + OWN_HOST + "Transfer-Encoding: " + transfer_encoding +
           "\r\n\r\n" + post_terminate(OWN_HOST + JSON_TYPE);
}

// The default headers name the service's own host, so the asset rows pass the host rule and are
// judged by their path. Callers that give their own headers replace the Host line and must supply
// one themselves.
std::string get(const std::string& target, const std::string& headers = OWN_HOST) {
    return "GET " + target + " HTTP/1.1\r\n" + headers + CLOSE + "\r\n";
}

// Some rows break more than one rule, and their status then pins which check answers first: "host
// with a suffix" sends no Content-Type and still expects 421. The absolute-form rows carry a
// correct Host line, so the 421 there has to come from the target.
std::vector<attack> attacks() {
    // 17 * 1024 is 17408 bytes, placed in a single header for the 431 row. The oversized body uses
    // as many blanks behind the confirmation instead: JSON allows trailing whitespace, so only the
    // size speaks against it.
    const std::string big(17 * 1024, 'a');
    // Two rows depend on exact numbers. "fffff" announces a chunk of 1048575 bytes, far more than
    // follows, and expects 413 from the announcement. The string "\0garbage" is built with the
    // explicit length 8, the NUL and seven letters; without it the string would end before the NUL
    // and the row would send a valid confirmation.
    std::vector<attack> rows = {
        // A page elsewhere that reaches 127.0.0.1 through a name of its own (DNS rebinding).
        {"foreign host", post_terminate("Host: evil.test:$PORT\r\n" + JSON_TYPE), 421, "ok"},
        {"look-alike host", post_terminate("Host: localhost.evil:$PORT\r\n" + JSON_TYPE), 421,
         "ok"},
        {"host with a suffix", post_terminate("Host: 127.0.0.1:$PORT.evil.test\r\n"), 421, "ok"},
        {"port only", post_terminate("Host: :$PORT\r\n" + JSON_TYPE), 421, "ok"},
        {"no port", post_terminate("Host: 127.0.0.1\r\n" + JSON_TYPE), 421, "ok"},
        {"other port", post_terminate("Host: localhost:5001\r\n" + JSON_TYPE), 421, "ok"},
        {"no host", post_terminate(JSON_TYPE), 421, "ok"},
        {"two hosts", post_terminate(OWN_HOST + "Host: evil.test:$PORT\r\n" + JSON_TYPE), 421,
         "ok"},
        {"listing by a foreign host", get("/processes", "Host: evil.test:$PORT\r\n"), 421, "ok"},
        {"absolute-form target",
         "POST http://evil.test:$PORT/terminate HTTP/1.1\r\n" + OWN_HOST + JSON_TYPE +
             "Content-Length: $LENGTH\r\n\r\n$BODY",
         421, "ok"},
        {"absolute-form target of another scheme",
         "POST https://127.0.0.1:$PORT/terminate HTTP/1.1\r\n" + OWN_HOST + JSON_TYPE +
             "Content-Length: $LENGTH\r\n\r\n$BODY",
         421, "ok"},
        // A page elsewhere that posts to us under our own name.
        {"foreign origin", post_terminate(OWN_HOST + "Origin: http://evil.test\r\n" + JSON_TYPE),
         403, "ok"},
        {"null origin", post_terminate(OWN_HOST + "Origin: null\r\n" + JSON_TYPE), 403, "ok"},
        {"origin of another port",
         post_terminate(OWN_HOST + "Origin: http://127.0.0.1:5001\r\n" + JSON_TYPE), 403, "ok"},
        {"https origin", post_terminate(OWN_HOST + "Origin: https://127.0.0.1:$PORT\r\n"), 403,
         "ok"},
        {"origin with a suffix",
         post_terminate(OWN_HOST + "Origin: http://127.0.0.1:$PORT.evil.test\r\n"), 403, "ok"},
        {"own and foreign origin",
         post_terminate(OWN_HOST +
                        "Origin: http://127.0.0.1:$PORT\r\nOrigin: http://evil.test\r\n"),
         403, "ok"},
        {"cross-site fetch", post_terminate(OWN_HOST + "Sec-Fetch-Site: cross-site\r\n"), 403,
         "ok"},
        {"same-site fetch", post_terminate(OWN_HOST + "Sec-Fetch-Site: same-site\r\n"), 403, "ok"},
        {"own origin, cross-site fetch",
         post_terminate(OWN_HOST +
                        "Origin: http://127.0.0.1:$PORT\r\nSec-Fetch-Site: cross-site\r\n"),
         403, "ok"},
        {"plain-text form of a foreign page",
         post_terminate(OWN_HOST + "Origin: http://evil.test\r\nContent-Type: text/plain\r\n"), 403,
         "ok"},
        {"url-encoded form of a foreign page",
         post_terminate(OWN_HOST + "Origin: http://evil.test\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\n",
                        "pid=$PID&name=$NAME&create_time=$TIME&confirmed=true"),
         403, "ok"},
        {"foreign origin in one-byte writes",
         post_terminate(OWN_HOST + "Origin: http://evil.test\r\n" + JSON_TYPE), 403, "ok", 1},
        // Paths that try to leave the assets folder.
        {"encoded slash", get("/assets/..%2fsecret.txt"), 404, "ok"},
        {"encoded dots", get("/assets/%2e%2e/secret.txt"), 404, "ok"},
        {"encoded dots and slash", get("/assets/%2e%2e%2f%2e%2e%2fsecret.txt"), 404, "ok"},
        {"double encoding", get("/assets/%252e%252e/secret.txt"), 404, "ok"},
        {"encoded backslash", get("/assets/..%5csecret.txt"), 404, "ok"},
        {"raw backslash", get("/assets/..\\secret.txt"), 404, "ok"},
        {"plain dots", get("/assets/../secret.txt"), 404, "ok"},
        {"plain dots twice", get("/assets/../../secret.txt"), 404, "ok"},
        {"drive letter", get("/assets/C:/Windows/win.ini"), 404, "ok"},
        {"encoded drive letter", get("/assets/C%3a%2fsecret.txt"), 404, "ok"},
        {"share name", get("/assets/%5c%5cserver%5cshare%5csecret.txt"), 404, "ok"},
        {"absolute path", get("/assets//etc/passwd"), 404, "ok"},
        {"alternate data stream", get("/assets/app.css::$DATA"), 404, "ok"},
        {"trailing dot", get("/assets/app.css."), 404, "ok"},
        {"trailing blank", get("/assets/app.css%20"), 404, "ok"},
        {"device name", get("/assets/CON"), 404, "ok"},
        {"device name with extension", get("/assets/nul.txt"), 404, "ok"},
        {"encoded nul", get("/assets/app.css%00"), 404, "ok"},
        {"encoded nul before a dot", get("/assets/..%00/secret.txt"), 404, "ok"},
        // Sizes beyond the limits.
        {"oversized head", get("/health", OWN_HOST + "X-Filler: " + big + "\r\n"), 431, "ok"},
        {"oversized target", get("/assets/" + std::string(9 * 1024, 'a')), 414, "ok"},
        {"oversized body",
         post_terminate(OWN_HOST + JSON_TYPE, "$BODY" + std::string(17 * 1024, ' ')), 413, "ok"},
        // Length and framing games.
        {"length not a number",
         "POST /terminate HTTP/1.1\r\n" + OWN_HOST + "Content-Length: 1x\r\n\r\n$BODY", 400, "ok"},
        {"negative length",
         "POST /terminate HTTP/1.1\r\n" + OWN_HOST + "Content-Length: -1\r\n\r\n$BODY", 400, "ok"},
        {"twenty-digit length",
         "POST /terminate HTTP/1.1\r\n" + OWN_HOST +
             "Content-Length: 99999999999999999999\r\n\r\n$BODY",
         400, "ok"},
        {"two lengths",
         "POST /terminate HTTP/1.1\r\n" + OWN_HOST +
             "Content-Length: 2\r\nContent-Length: $LENGTH\r\n\r\n$BODY",
         400, "ok"},
        {"length beside chunked framing",
         "POST /terminate HTTP/1.1\r\n" + OWN_HOST +
             "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400, "ok"},
        {"bad chunk size",
         "POST /terminate HTTP/1.1\r\n" + OWN_HOST +
             "Transfer-Encoding: chunked\r\n\r\nzz\r\n$BODY\r\n0\r\n\r\n",
         400, "ok"},
        {"chunk larger than sent",
         "POST /terminate HTTP/1.1\r\n" + OWN_HOST +
             "Transfer-Encoding: chunked\r\n\r\nfffff\r\n$BODY",
         413, "ok"},
        {"transfer coding after chunked", smuggled("chunked, identity"), 400, "ok"},
        {"unknown transfer coding", smuggled("gzip"), 400, "ok"},
        {"identity transfer coding", smuggled("identity"), 400, "ok"},
        {"transfer coding before chunked", smuggled("gzip, chunked"), 400, "ok"},
        // The parser stops at a NUL byte, so what follows it must spoil the body.
        {"confirmation followed by a NUL",
         post_terminate(OWN_HOST + JSON_TYPE, "$BODY" + std::string("\0garbage", 8)), 400,
         "success"},
        {"head without a blank line", "GET /health HTTP/1.1\r\n" + OWN_HOST + "Bad Header\r\n\r\n",
         400, "ok"},
        // Ours, for contrast: the same service answers its own page's requests.
        {"own host in one-byte writes", get("/health"), 200, "ok", 1},
        {"own name in capitals", get("/health", "Host: LOCALHOST:$PORT\r\n"), 200, "ok"},
        {"own absolute-form target", get("http://127.0.0.1:$PORT/health"), 200, "ok"},
    };
    return rows;
}

// The result points into `listing`, so the caller must keep that object alive and unchanged while
// using it. Null means that no record has the pid; a record without a "pid" key makes at() throw.
const json* find_pid(const json& listing, std::int64_t pid) {
    for (const auto& record : listing) {
        if (record.at("pid") == pid) return &record;
    }
    return nullptr;
}

TEST(attack, hostile_requests_are_refused_and_leave_the_victim_alive) {
    const unsigned short port = testing::service_port();
    const auto root = testing::unpack_service_copy("attack");
    const auto service = testing::start_service_copy(root);
    ASSERT_TRUE(service) << "the service did not start";
    // The program's extension is kept on the copy, for platforms that recognise a program by it.
    const auto victim_program =
        root / ("attack-victim" + testing::child_program().extension().string());
    std::filesystem::copy_file(testing::child_program(), victim_program);
    // Started before the listing is fetched, since the confirmation is built from the victim's own
    // record there.
    auto victim = testing::start_own(victim_program, "sleep");

    const testing::reply listed = testing::get(port, "/processes");
    ASSERT_EQ(listed.status, 200u);
    const json listing = json::parse(listed.body);
    const json* record = find_pid(listing, victim.pid);
    ASSERT_NE(record, nullptr) << "victim " << victim.pid << " is not listed";
    const std::string name = record->at("name");
    // Dumped from the JSON value, so the form-encoded row spells the start time as JSON does,
    // without a second number format.
    const std::string time = record->at("create_time").dump();
    // A complete, valid confirmation: the start time is copied as a JSON value straight from the
    // listing, and `confirmed` is true. A refusal must therefore come from the request around it,
    // not from a wrong detail in the body.
    const std::string body = json{
        {"pid", victim.pid},
        {"name", name},
        {"create_time", record->at("create_time")},
        {"confirmed", true}}.dump();

    for (const auto& row : attacks()) {
        SCOPED_TRACE(row.what);
        // The body goes in before anything is measured, because its size depends on the victim's
        // pid, name and start time.
        std::string raw = replaced(row.raw, "$BODY", body);
        raw = replaced(replaced(replaced(raw, "$PID", std::to_string(victim.pid)), "$NAME", name),
                       "$TIME", time);
        raw = replaced(raw, "$PORT", std::to_string(port));
        // Has to be the last replacement, as the others change the size. With the last blank line
        // at offset 100 and 154 bytes in all, the body is 154 - 100 - 4 = 50 bytes. The JSON
        // cannot shift that offset, since dump() escapes line breaks inside strings. "$LENGTH"
        // stands in the head, so filling it in leaves the count right.
        raw = replaced(raw, "$LENGTH", std::to_string(raw.size() - raw.rfind("\r\n\r\n") - 4));
        const testing::reply answer = testing::send_raw(port, raw, row.piece);
        // The request is cut to 300 bytes in the message, as some rows run to more than 17 KB.
        EXPECT_EQ(answer.status, row.status) << raw.substr(0, 300);
        // Checked for each row whatever its status, so a leak inside an error answer is noticed
        // too.
        EXPECT_EQ(answer.body.find("top secret"), std::string::npos);
        if (*row.envelope != '\0') {
            // With exceptions off, a body that is no JSON gives a discarded value, which fails the
            // is_object() check below and prints the body. The ordered type keeps the keys as
            // written; plain json sorts them and would put "error" before "ok", so the check of
            // the leading key would fail.
            const auto parsed = nlohmann::ordered_json::parse(answer.body, nullptr, false);
            ASSERT_TRUE(parsed.is_object()) << answer.body;
            EXPECT_EQ(parsed.begin().key(), row.envelope) << answer.body;
            // The answer to the NUL row leads with "success" and the contrast rows expect 200, so
            // neither is held to the standard status text. Where the text is expected, an absent
            // "error" reads as "" and fails the comparison.
            if (row.status != 200 && parsed.begin().key() == "ok") {
                EXPECT_EQ(parsed.value("error", ""), http::status_text(row.status));
            }
        }
        // Asserted after each row, so the trace names the request that ended the victim, and the
        // run stops there because later rows would prove nothing without it.
        ASSERT_TRUE(testing::still_running(victim));
    }
    // The check inside the loop comes right after the answer. The pause gives a termination that
    // takes effect late, such as one from a second request on the same connection, time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(testing::still_running(victim));

    // The same confirmation, sent the way the page sends it, does end the victim: the rows
    // above carried live ammunition.
    const testing::reply ended = testing::post(
        port, "/terminate", body,
        {"Origin: http://127.0.0.1:" + std::to_string(port), "Content-Type: application/json"});
    EXPECT_EQ(ended.status, 200u) << ended.body;
    // Polls for up to 100 * 100 ms, ten seconds, and stops as soon as the victim is gone, since
    // the answer may arrive before the process has ended.
    for (int wait = 0; wait < 100 && testing::still_running(victim); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(testing::still_running(victim));
    // The service has to outlive both the refused requests and the termination it carried out,
    // which must hit the victim alone.
    EXPECT_TRUE(testing::still_running(*service));
}

}  // namespace
}  // namespace corvane
