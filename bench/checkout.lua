-- wrk script: each connection is a buyer who pays by card through the demo shop, checkout after
-- checkout, over one keep-alive connection: the payment form (its one-time order key), the
-- form's post (payment, approval recorded on the order, Ack; answered 303 to the order), then the
-- order page showing the TID. Run with as many threads as connections (-t N -c N): wrk keeps a
-- script's state per thread, so one connection per thread keeps one buyer's steps together.
--
-- The pages are the PHP shop's (pay.php, result.php, order.php) unless the script's argument
-- (after "--" on wrk's command line) names another extension: "" for the WSGI checkout's
-- pay, result and order.
--
-- done() prints one line "checkouts=N seconds=S p50_ms=X p99_ms=Y errors=E first_error=..."
-- for the benchmark driver; a checkout's time runs from the form's request to the order page.

local ffi = require("ffi")
ffi.cdef [[
  typedef struct { long tv_sec; long tv_nsec; } checkout_timespec;
  int clock_gettime(int clock, checkout_timespec* now);
]]
local CLOCK_MONOTONIC = 1
local now_ts = ffi.new("checkout_timespec")

local function now_ms()
  ffi.C.clock_gettime(CLOCK_MONOTONIC, now_ts)
  return tonumber(now_ts.tv_sec) * 1e3 + tonumber(now_ts.tv_nsec) / 1e6
end

local product = "tea"
local buyer = "buyername=%EA%B5%AC%EB%A7%A4%EC%9E%90&buyertel=010-1234-5678" ..
              "&buyeremail=buyer%40example.com&cardnumber=4111111111111111" ..
              "&cardexpm=12&cardexpy=30&cardquota=00&product=" .. product
local post_headers = { ["Content-Type"] = "application/x-www-form-urlencoded" }

local threads = {}
local extension = ".php"

function init(args)
  if args[1] ~= nil then extension = args[1] end
end

function setup(thread)
  table.insert(threads, thread)
end

-- Per thread (one buyer).
local step = "form"
local order_key, order_path, started
durations = {}
errors = 0
first_error = ""

local function fail(why)
  errors = errors + 1
  if first_error == "" then first_error = why end
  step = "form"
end

function request()
  if step == "form" then
    started = now_ms()
    return wrk.format("GET", "/pay" .. extension .. "?product=" .. product)
  elseif step == "pay" then
    return wrk.format("POST", "/result" .. extension, post_headers,
                      buyer .. "&order_key=" .. order_key)
  else
    return wrk.format("GET", order_path)
  end
end

function response(status, headers, body)
  if step == "form" then
    order_key = body:match('name="order_key" value="(%x+)"')
    if status ~= 200 or not order_key then return fail("form: HTTP " .. status) end
    step = "pay"
  elseif step == "pay" then
    -- A balancer may hand header names on in lower case.
    local location = headers["Location"] or headers["location"]
    if status ~= 303 or not location or
       location:sub(1, #("order" .. extension .. "?")) ~= "order" .. extension .. "?" then
      return fail("payment: HTTP " .. status .. " " .. body:sub(1, 300):gsub("%s+", " "))
    end
    order_path = "/" .. location
    step = "order"
  else
    if status ~= 200 or not body:match('id="tid">[%w]+<') then
      return fail("order page: HTTP " .. status)
    end
    table.insert(durations, now_ms() - started)
    step = "form"
  end
end

local function percentile(sorted, fraction)
  if #sorted == 0 then return 0 end
  return sorted[math.max(1, math.ceil(fraction * #sorted))]
end

function done(summary, latency, requests)
  local all, why = {}, ""
  local failed = summary.errors.connect + summary.errors.read + summary.errors.write +
                 summary.errors.timeout
  for _, thread in ipairs(threads) do
    for _, ms in ipairs(thread:get("durations")) do table.insert(all, ms) end
    failed = failed + thread:get("errors")
    if why == "" then why = thread:get("first_error") end
  end
  table.sort(all)
  io.write(string.format("checkouts=%d seconds=%.3f p50_ms=%.2f p99_ms=%.2f errors=%d " ..
                         "first_error=%s\n", #all, summary.duration / 1e6,
                         percentile(all, 0.50), percentile(all, 0.99), failed, why))
end
