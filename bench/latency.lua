-- wrk script: one GET /processes per request; prints the latency percentiles as one JSON line.
wrk.method = "GET"
wrk.path = "/processes"
wrk.headers["Host"] = "127.0.0.1:5000"

function done(summary, latency, requests)
    local e = summary.errors
    io.write(string.format(
        '{"requests":%d,"errors":%d,"duration_us":%d,"p50_us":%d,"p99_us":%d,"max_us":%d,"mean_us":%.1f}\n',
        summary.requests, e.connect + e.read + e.write + e.status + e.timeout, summary.duration,
        latency:percentile(50), latency:percentile(99), latency.max, latency.mean))
end
