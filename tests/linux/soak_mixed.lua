-- wrk script for the soak test: rotates over the routes the page reads and counts answers the
-- service must never give under load (server errors) per thread, summed at the end.
local paths = {"/processes", "/health", "/assets/app.css", "/"}
local next_path = 0
server_errors = 0
local threads = {}

function setup(thread)
    table.insert(threads, thread)
end

function request()
    next_path = next_path % #paths + 1
    return wrk.format("GET", paths[next_path])
end

function response(status, headers, body)
    if status >= 500 then
        server_errors = server_errors + 1
    end
end

function done(summary, latency, requests)
    local total = 0
    for _, thread in ipairs(threads) do
        total = total + thread:get("server_errors")
    end
    io.write(string.format("requests: %d\nserver errors: %d\n", summary.requests, total))
end
