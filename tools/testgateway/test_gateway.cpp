/*
 * Runs a loopback TCP server: the constructor binds every port of kPorts and starts one accept
 * thread per port, and each accepted connection gets its own thread. That thread reads requests
 * (length-prefixed, or one raw read on the unframed ports), records each, hands it to the current
 * handler and sends the Answer until the Answer ends the turn. The handler, accept policy and
 * observer are copied under mutex_ and called outside it, so a slow handler holds up no other
 * connection. live_ is a std::list so each Connection keeps its address while its thread serves
 * it.
 */
#include "test_gateway.h"

#include <chrono>
#include <stdexcept>

namespace testgw {

namespace {

constexpr size_t kPrefixSize = 4;
constexpr int kBacklog = 16;

// Prefixes the body with its size as four big-endian bytes: a 300-byte body gets 00 00 01 2C.
std::string Framed(std::string_view body) {
  const auto length = static_cast<uint32_t>(body.size());
  std::string frame = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
  frame.append(body);
  return frame;
}

// A peer that has gone is no concern of the gateway: what it could not send is dropped.
void SendAll(const net::Socket& socket, std::string_view bytes) {
  // Send may take fewer bytes than offered, so the loop advances past what went out and stops at
  // the first failure.
  while (!bytes.empty()) {
    const long n = net::Send(socket, bytes);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Appends exactly `size` bytes to `out`; false when the peer closed or failed first, with
// what did arrive appended.
bool ReceiveExactly(const net::Socket& socket, size_t size, std::string& out) {
  // The buffer is grown first so Receive writes straight into it; on failure it is trimmed to what
  // arrived, which lets ReadRequest tell a clean close from a broken prefix.
  const size_t start = out.size();
  out.resize(start + size);
  for (size_t received = 0; received < size;) {
    const long n = net::Receive(socket, out.data() + start + received, size - received);
    if (n <= 0) {
      out.resize(start + received);
      return false;
    }
    received += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool IsFramedPort(uint16_t port) { return port != 9200 && port != 36000; }

std::string AddressProblem(const std::string& address) {
  if (std::string problem = net::HostAddressProblem(address); !problem.empty()) return problem;
  if (*net::ParseIpv4(address) >> 24 != 127) return "is not a loopback address (127.0.0.0/8)";
  return "";
}

Answer Reply(std::string body, Then then) { return {std::move(body), false, 0, then}; }

Answer Raw(std::string bytes, Then then) { return {std::move(bytes), true, 0, then}; }

// Silence is raw, so even a framed port gets no bytes at all rather than an empty frame of four
// zero bytes.
Answer Silence(Then then) { return {"", true, 0, then}; }

Answer Late(int delayMs, Answer answer) {
  answer.delayMs = delayMs;
  return answer;
}

TestGateway::TestGateway(const std::string& address, Handler handler)
    : address_(address), handler_(std::move(handler)) {
  if (const std::string problem = AddressProblem(address); !problem.empty())
    throw std::runtime_error("test gateway: '" + address + "' " + problem);
  const uint32_t parsed = *net::ParseIpv4(address);
  // Every port is bound before any thread starts, so that a failure leaves nothing running.
  for (size_t i = 0; i < kPorts.size(); ++i) {
    listeners_[i] = net::Listen({parsed, kPorts[i]}, kBacklog);
    if (!listeners_[i].IsOpen()) {
      const int error = net::LastError();
      throw std::runtime_error("test gateway: cannot listen on " + address + ":" +
                               std::to_string(kPorts[i]) + ": " + net::ErrorText(error) +
                               " (WSA " + std::to_string(error) + ")");
    }
  }
  for (size_t i = 0; i < kPorts.size(); ++i)
    acceptors_[i] = std::thread([this, i] { AcceptLoop(i); });
}

TestGateway::~TestGateway() {
  // Listening stops first, so no acceptor can add to live_ or servers_ after the swap below and
  // leave a thread unjoined.
  StopListening();
  std::vector<std::thread> servers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutdown wakes threads blocked in Receive; stopping_ with notify_all cuts short any
    // SleepUnlessStopping. The joins happen outside the lock because each thread's End takes
    // mutex_.
    for (Connection& connection : live_) net::Shutdown(connection.socket);
    servers.swap(servers_);
  }
  changed_.notify_all();
  for (std::thread& server : servers) server.join();
}

void TestGateway::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void TestGateway::SetOnAccept(OnAccept onAccept) {
  std::lock_guard lock(mutex_);
  onAccept_ = onAccept;
}

void TestGateway::SetUnreadableObserver(UnreadableObserver observer) {
  std::lock_guard lock(mutex_);
  unreadable_ = std::move(observer);
}

void TestGateway::StopListening() {
  {
    std::lock_guard lock(mutex_);
    // A second call, such as the destructor's after an explicit one, returns here.
    if (!listening_) return;
    listening_ = false;
  }
  // A listener shut down stops listening at once and wakes its blocked Accept.
  for (net::Socket& listener : listeners_) net::Shutdown(listener);
  for (std::thread& acceptor : acceptors_) acceptor.join();
  // Listeners are closed only after their acceptors are joined, so no Accept is still using them.
  for (net::Socket& listener : listeners_) listener.Close();
}

std::vector<Request> TestGateway::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int TestGateway::Accepted(uint16_t port) const {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < kPorts.size(); ++i)
    if (kPorts[i] == port) return accepted_[i];
  return 0;
}

bool TestGateway::AwaitOpenConnections(size_t count, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  // The count must match exactly: waiting for 0 after two accepts needs both to have ended.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return live_.size() == count; });
}

void TestGateway::AcceptLoop(size_t portIndex) {
  for (;;) {
    net::Socket socket = net::Accept(listeners_[portIndex]);
    std::lock_guard lock(mutex_);
    // After StopListening shuts the listener, Accept returns and this check ends the thread.
    if (!listening_) return;
    if (!socket.IsOpen()) continue;  // the client gave up before it was accepted
    ++accepted_[portIndex];
    Connection& connection =
        live_.emplace_back(Connection{std::move(socket), kPorts[portIndex], ++connections_});
    // The reference stays valid until End removes the element, the thread's last act.
    servers_.emplace_back([this, &connection] { Serve(connection); });
    changed_.notify_all();
  }
}

void TestGateway::Serve(Connection& connection) {
  OnAccept onAccept;
  {
    std::lock_guard lock(mutex_);
    onAccept = onAccept_;
  }
  // The policy is read once when serving starts; Close and Reset end the connection before
  // anything is read.
  if (onAccept != OnAccept::Serve)
    return End(connection, onAccept == OnAccept::Reset ? Then::Reset : Then::Close);

  for (int sequence = 1;; ++sequence) {
    Request request{connection.port, connection.ordinal, sequence, {}, {}};
    bool oversized = false;
    std::string problem;
    if (!ReadRequest(connection, request, oversized, problem)) {
      UnreadableObserver observer;
      {
        std::lock_guard lock(mutex_);
        observer = unreadable_;
      }
      // problem is empty when the peer closed cleanly between requests, and the observer is then
      // not told.
      if (observer && !problem.empty()) observer(connection.port, connection.ordinal, problem);
      return End(connection, oversized ? Then::Reset : Then::Close);
    }
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      handler = handler_;
    }
    // Without a handler the answer is Silence(), so the connection closes unanswered.
    const Answer answer = handler ? handler(request) : Silence();
    // A stop during the delay closes the connection with nothing sent.
    if (answer.delayMs > 0 && !SleepUnlessStopping(answer.delayMs))
      return End(connection, Then::Close);
    const bool framed = !answer.raw && IsFramedPort(connection.port);
    SendAll(connection.socket, framed ? Framed(answer.bytes) : answer.bytes);
    if (answer.then != Then::ReadNext) return End(connection, answer.then);
  }
}

bool TestGateway::ReadRequest(Connection& connection, Request& request, bool& oversized,
                              std::string& problem) {
  const net::Socket& socket = connection.socket;
  if (!IsFramedPort(connection.port)) {
    // Whatever the single Receive returns, at most kUnframedRequestLimit bytes, is the whole
    // request; wire and body are equal.
    request.wire.resize(kUnframedRequestLimit);
    const long n = net::Receive(socket, request.wire.data(), request.wire.size());
    if (n <= 0) return false;
    request.wire.resize(static_cast<size_t>(n));
    request.body = request.wire;
    return true;
  }
  if (!ReceiveExactly(socket, kPrefixSize, request.wire)) {
    if (!request.wire.empty())
      problem = "the connection ended inside the four-byte length prefix";
    return false;
  }
  const auto* prefix = reinterpret_cast<const unsigned char*>(request.wire.data());
  const uint32_t length = uint32_t{prefix[0]} << 24 | uint32_t{prefix[1]} << 16 |
                          uint32_t{prefix[2]} << 8 | uint32_t{prefix[3]};
  // Checked before the body is read, so nothing is allocated for it: 00 20 00 00 announces 2097152
  // bytes, over 1048576, and the connection is reset.
  if (length > kMaxRequestBody) {
    oversized = true;
    problem = "the length prefix announces " + std::to_string(length) +
              " bytes, more than " + std::to_string(kMaxRequestBody) +
              " (a request is a four-byte big-endian length, then that many bytes); "
              "connection reset";
    return false;
  }
  if (!ReceiveExactly(socket, length, request.wire)) {
    // wire holds the prefix plus what arrived, so subtracting kPrefixSize gives the body bytes
    // received.
    problem = "the connection ended after " + std::to_string(request.wire.size() - kPrefixSize) +
              " of the " + std::to_string(length) + " bytes its length prefix announced";
    return false;
  }
  request.body = request.wire.substr(kPrefixSize);
  return true;
}

bool TestGateway::SleepUnlessStopping(int delayMs) {
  std::unique_lock lock(mutex_);
  // wait_for yields true once stopping_ is set; negated, true means the whole delay passed.
  return !changed_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping_; });
}

void TestGateway::End(Connection& connection, Then then) {
  std::lock_guard lock(mutex_);
  // Done under mutex_, which also guards the destructor's Shutdown of live sockets. The Connection
  // is destroyed by remove_if, so nothing may touch it after End, and the notify wakes
  // AwaitOpenConnections.
  if (then == Then::Reset) {
    connection.socket.Abort();
  } else {
    connection.socket.Close();
  }
  live_.remove_if([&connection](const Connection& c) { return &c == &connection; });
  changed_.notify_all();
}

}  // namespace testgw
