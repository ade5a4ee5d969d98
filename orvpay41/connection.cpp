/*
 * Opens the gateway connection and carries one request and its reply over it. Connect tries up to
 * four addresses on the port of the connection kind. SendFrame writes the request, putting a
 * four-byte big-endian length in front for framed kinds, and starts the reply deadline that
 * ReceiveFrame uses and then clears. Framed replies are read to their announced length; unframed
 * ones come from a single receive. Each failure returns its code and sets lastError to the socket
 * error, or to 0 when the cause is not a socket error.
 */
#include "connection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "sys/sys.h"

namespace orv {

namespace {

// Four tries, one for each address AttemptAddress can pick outside test and escrow mode.
constexpr int kAttempts = 4;
constexpr size_t kPrefixSize = 4;

struct KindRow {
  ConnectionKind kind;
  uint16_t port;
  bool framed;
};

// Standard and NetCancel share port 9102; OcbQuery and Escrow are the only unframed kinds, so they
// send and read bare text.
constexpr std::array kKinds = {
    KindRow{ConnectionKind::Standard, 9102, true},
    KindRow{ConnectionKind::Confirm, 9004, true},
    KindRow{ConnectionKind::NetCancel, 9102, true},
    KindRow{ConnectionKind::OcbQuery, 9200, false},
    KindRow{ConnectionKind::Billing, 9400, true},
    KindRow{ConnectionKind::Escrow, 36000, false},
};
constexpr KindRow kOtherKind{ConnectionKind::Standard, 9102, true};

const KindRow& RowOf(ConnectionKind kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return row;
  return kOtherKind;
}

// Milliseconds left until `deadlineMs`, 0 when it has passed.
int MsUntil(int64_t deadlineMs) {
  // The difference is clamped at zero before the cast, so a deadline 200 ms in the past gives 0
  // rather than -200.
  return static_cast<int>(std::max<int64_t>(deadlineMs - sys::MonotonicMs(), 0));
}

// The text of a reply ends at its first zero byte.
std::string UpToZero(const char* bytes, size_t size) {
  // strnlen never reads past `size`, so the buffer needs no terminator: the bytes "AB\0CD" give
  // "AB".
  return std::string(bytes, strnlen(bytes, size));
}

}  // namespace

uint16_t PortOf(ConnectionKind kind) { return RowOf(kind).port; }

bool IsFramed(ConnectionKind kind) { return RowOf(kind).framed; }

// Test mode sends every attempt to the test address, and escrow mode every attempt to the primary.
// Otherwise attempts 0 to 2 go to the primary, first backup and second backup, and attempt 3 goes
// to subPgAddress.
const std::string& GatewayConnection::AttemptAddress(int attempt) const {
  if (testMode) return gateways.test;
  if (attempt == 0 || escrowMode) return gateways.primary;
  if (attempt == 1) return gateways.firstBackup;
  if (attempt == 2) return gateways.secondBackup;
  return subPgAddress;
}

int GatewayConnection::Fail(int code) {
  lastError = net::LastError();
  return code;
}

int GatewayConnection::FailWithoutSocketError(int code) {
  lastError = 0;
  return code;
}

int GatewayConnection::Connect() {
  // A connection still open from an earlier exchange is given up, not leaked.
  Close();
  const uint16_t port = PortOf(kind);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Each attempt starts from a fresh socket, and only a connected one is kept in socket_. If a
    // socket cannot be created, Connect ends at once and no later address is tried.
    net::Socket socket = net::TcpSocket();
    if (!socket.IsOpen()) return Fail(kSocketCreateFailed);
    // An address that does not parse becomes 0.0.0.0, which no connect reaches.
    const std::optional<uint32_t> address = net::ParseIpv4(AttemptAddress(attempt));
    address_ = {address.value_or(0), port};
    if (net::Connect(socket, address_, connectTimeoutMs)) {
      socket_ = std::move(socket);
      return 1;
    }
    // Only an address that parsed is recorded, so refusal_ holds the last parsed address that
    // refused, with its port and socket error.
    if (address) refusal_ = {net::FormatIpv4(*address) + ":" + std::to_string(port),
                             net::LastError()};
  }
  return Fail(kConnectFailed);
}

// A blocking send of a non-empty buffer returns 0 only when nothing can be sent at all, so
// zero counts as failure like an error does.
bool GatewayConnection::SendAll(std::string_view bytes, net::SendMode mode,
                                int64_t deadlineMs) {
  while (!bytes.empty()) {
    // The send timeout is set again before each piece to what is left of the shared deadline, so
    // several partial sends together stay within it.
    const int left = MsUntil(deadlineMs);
    if (left == 0 || !net::SetSendTimeout(socket_, left)) {
      if (left == 0) net::SetLastError(net::WSAETIMEDOUT);
      return false;
    }
    const long n = net::Send(socket_, bytes, mode);
    if (n < 0 && net::LastError() == net::WSAEWOULDBLOCK) net::SetLastError(net::WSAETIMEDOUT);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int GatewayConnection::SendFrame(std::string_view text) {
  const int64_t sent = sys::MonotonicMs();
  // The reply deadline counts from the start of the send, so time spent sending shortens the wait
  // for the reply.
  replyDeadlineMs_ = sent + replyDeadlineMs;
  const int64_t deadline = sent + sendLimitMs;
  if (IsFramed(kind)) {
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
      net::SetLastError(net::WSAEMSGSIZE);
      return Fail(kSendPrefixFailed);
    }
    const auto length = static_cast<uint32_t>(text.size());
    // Big-endian length: a 300-byte body goes out behind the bytes 00 00 01 2C.
    const char prefix[kPrefixSize] = {static_cast<char>(length >> 24),
                                      static_cast<char>(length >> 16),
                                      static_cast<char>(length >> 8), static_cast<char>(length)};
    if (!SendAll(std::string_view(prefix, kPrefixSize), net::SendMode::MoreFollows, deadline))
      return Fail(kSendPrefixFailed);
  }
  if (!SendAll(text, net::SendMode::Last, deadline)) return Fail(kSendBodyFailed);
  return 1;
}

int GatewayConnection::ReceiveFrame(std::string& text, int waitMs) {
  // A receive with no send before it starts its own deadline; the reset afterwards makes the next
  // exchange start from a fresh one.
  if (!replyDeadlineMs_) replyDeadlineMs_ = sys::MonotonicMs() + replyDeadlineMs;
  const int result = IsFramed(kind) ? ReceiveFramed(text, waitMs) : ReceiveUnframed(text, waitMs);
  replyDeadlineMs_.reset();
  return result;
}

int GatewayConnection::ReceiveFramed(std::string& text, int waitMs) {
  unsigned char prefix[kPrefixSize];
  const int prefixResult =
      ReceiveExactly(reinterpret_cast<char*>(prefix), kPrefixSize, kReceivePrefixFailed, waitMs);
  if (prefixResult != 1) return prefixResult;
  const uint32_t length = uint32_t{prefix[0]} << 24 | uint32_t{prefix[1]} << 16 |
                          uint32_t{prefix[2]} << 8 | uint32_t{prefix[3]};
  // Refused before a byte of it is read or allocated: the length is the peer's word only.
  if (length > kMaxReplyBody) {
    net::SetLastError(net::WSAEMSGSIZE);
    return Fail(kReceiveBodyFailed);
  }
  std::string body(length, '\0');
  const int bodyResult = ReceiveExactly(body.data(), length, kReceiveBodyFailed, waitMs);
  if (bodyResult != 1) return bodyResult;
  text = UpToZero(body.data(), body.size());
  return text.empty() ? FailWithoutSocketError(kEmptyReply) : 1;
}

int GatewayConnection::ReceiveUnframed(std::string& text, int waitMs) {
  const int ready = WaitForReply(waitMs);
  if (ready != 1) return ready;
  char buffer[kUnframedReplyLimit];
  // One receive only: the text is whatever that call returns, up to kUnframedReplyLimit bytes, and
  // is not read to any length.
  const long n = net::Receive(socket_, buffer, sizeof buffer);
  if (n < 0) return Fail(kReceiveBodyFailed);
  if (n == 0) return FailWithoutSocketError(kPeerClosed);
  text = UpToZero(buffer, static_cast<size_t>(n));
  return text.empty() ? FailWithoutSocketError(kEmptyReply) : 1;
}

int GatewayConnection::ReceiveExactly(char* buffer, size_t size, int failureCode,
                                      int waitMs) {
  // Each piece waits for readability first, and every wait is bounded by the same reply deadline,
  // so a peer sending a few bytes at a time cannot stretch the read beyond it.
  for (size_t received = 0; received < size;) {
    const int ready = WaitForReply(waitMs);
    if (ready != 1) return ready;
    const long n = net::Receive(socket_, buffer + received, size - received);
    if (n < 0) return Fail(failureCode);
    if (n == 0) return FailWithoutSocketError(kPeerClosed);
    received += static_cast<size_t>(n);
  }
  return 1;
}

// A read's wait, cut short by the reply's deadline. Time running out is no socket error,
// whichever limit it was.
int GatewayConnection::WaitForReply(int waitMs) {
  const int left = MsUntil(*replyDeadlineMs_);
  if (left == 0) return FailWithoutSocketError(kWaitTimedOut);
  // Example: a waitMs of 5000 with 1200 ms left on the reply deadline waits 1200 ms.
  return WaitReadable(std::min(waitMs, left));
}

int GatewayConnection::WaitReadable(int waitMs) {
  switch (net::WaitReadable(socket_, waitMs)) {
    case net::WaitResult::Readable: return 1;
    case net::WaitResult::TimedOut: return Fail(kWaitTimedOut);
    case net::WaitResult::Failed: return Fail(kWaitFailed);
    case net::WaitResult::NotReadable: break;
  }
  return Fail(kWaitNotReadable);
}

}  // namespace orv
