// A loopback server that takes connections and never answers: the kernel completes each
// handshake into the backlog, and nothing is ever read or written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "net/net.h"

class SilentServer {
 public:
  explicit SilentServer(const char* address, uint16_t port = 2433)
      : socket_(net::Listen({*net::ParseIpv4(address), port}, 8)) {
    EXPECT_TRUE(socket_.IsOpen()) << address << ":" << port << " " << net::LastError();
  }

  // Whether any client has connected so far: its finished handshake waits in the backlog.
  bool Reached() const { return net::WaitReadable(socket_, 0) == net::WaitResult::Readable; }
  const net::Socket& Socket() const { return socket_; }

 private:
  net::Session session_;
  net::Socket socket_;
};
