// The module against the production driver, FreeTDS, with loopback peers in place of a
// server: a refused port, a server that never answers, and one that answers just enough to be
// sent the login, which shows what the driver made of the module's connection string.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "database.h"
#include "silent_server.h"
#include "sms_client.h"
#include "sms_sender.h"

namespace textwellcom {

namespace {

const bool kFreeTdsEnvironment = setenv("ODBCSYSINI", FREETDS_ODBC_INI_DIR, 1) == 0;

SmsDatabase At(const char* address) {
  return {.connectionString = SmsConnectionString(address), .connectionTimeout = 2};
}

// The driver's error is recorded, and written to standard error.
TEST(FreeTds, UnreachableServersGiveTheDriversError) {
  const struct {
    const char* address;
    bool listening;
    const char* words;
  } kCases[] = {
      {"127.0.14.3", false, "SQLSTATE 08S01, native error 20009: [FreeTDS][SQL Server]Unable to "
                            "connect: Adaptive Server is unavailable or does not exist"},
      {"127.0.14.4", true, "SQLSTATE HYT00, native error 0: [FreeTDS][SQL Server]Timeout expired"},
  };
  for (const auto& c : kCases) {
    std::optional<SilentServer> server;
    if (c.listening) server.emplace(c.address);
    CSMSSender sender(At(c.address));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(sender.Connect("user", "", "secret"));
    // The web server's error log gets the driver's words on one line, and no password.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.rfind("textwellcom: CADODataBase failed: 80004005 ", 0), 0u) << logged;
    EXPECT_NE(logged.find(c.words), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\n'), logged.size() - 1) << logged;
    EXPECT_EQ(logged.find("tulipmoss7"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    EXPECT_FALSE(sender.Database().IsOpen());
    EXPECT_EQ(sender.Database().LastErrorCode(), E_FAIL);
    const std::string& text = sender.Database().LastErrorText();
    EXPECT_NE(text.find(c.words), std::string::npos) << text;
    if (server) {
      EXPECT_TRUE(server->Reached());
    }
  }
}

// A server that answers the pre-login exchange (no encryption offered) and keeps the login
// packet that the driver sends next; then it hangs up.
class LoginCatcher {
 public:
  explicit LoginCatcher(const char* address)
      : server_(address), thread_([this] { login_ = Serve(); }) {}
  ~LoginCatcher() {
    net::Shutdown(server_.Socket());
    thread_.join();
  }

  // The login packet's payload, once the client has given up.
  std::string Login() {
    thread_.join();
    thread_ = std::thread([] {});
    return login_;
  }

 private:
  static size_t PacketLength(const std::string& packet) {
    return packet.size() < 8 ? 8 : static_cast<uint8_t>(packet[2]) << 8 |
                                       static_cast<uint8_t>(packet[3]);
  }

  static std::string ReadPacket(const net::Socket& peer) {
    std::string packet;
    char buffer[4096];
    while (packet.size() < PacketLength(packet)) {
      const long got = net::Receive(peer, buffer, sizeof buffer);
      if (got <= 0) break;
      packet.append(buffer, static_cast<size_t>(got));
    }
    return packet;
  }

  std::string Serve() {
    const net::Socket peer = net::Accept(server_.Socket());
    if (!peer.IsOpen() || ReadPacket(peer).empty()) return {};
    // A reply packet with two options, VERSION (6 bytes) and ENCRYPTION = not supported.
    static const char kPreLoginReply[] = {
        0x04, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x01, 0x00,  // header: 26 bytes, last packet
        0x00, 0x00, 0x0B, 0x00, 0x06,                    // VERSION at 11, 6 bytes
        0x01, 0x00, 0x11, 0x00, 0x01,                    // ENCRYPTION at 17, 1 byte
        static_cast<char>(0xFF),                         // end of options
        0x09, 0x00, 0x00, 0x00, 0x00, 0x00,              // version
        0x02};                                           // ENCRYPT_NOT_SUP
    net::Send(peer, std::string_view(kPreLoginReply, sizeof kPreLoginReply));
    const std::string login = ReadPacket(peer);
    return login.size() > 8 ? login.substr(8) : std::string();
  }

  SilentServer server_;
  std::string login_;
  std::thread thread_;
};

uint32_t Word32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << 8 * i;
  return value;
}

// A text of the login packet: its offset and length (in UTF-16 units) stand at `field`. The
// password's bytes are scrambled: nibbles swapped, then XOR 0xA5.
std::string LoginText(const std::string& login, size_t field, bool scrambled = false) {
  const uint32_t place = Word32(login, field);
  const size_t offset = place & 0xFFFF;
  const size_t units = place >> 16;
  std::string text;
  for (size_t i = 0; i < units && offset + 2 * i < login.size(); ++i) {
    auto byte = static_cast<uint8_t>(login[offset + 2 * i]);
    if (scrambled) {
      byte ^= 0xA5;
      byte = static_cast<uint8_t>(byte << 4 | byte >> 4);
    }
    text += static_cast<char>(byte);
  }
  return text;
}

TEST(FreeTds, LoginCarriesTheModulesConnectionString) {
  std::string login;
  {
    LoginCatcher catcher("127.0.14.5");
    CSMSSender sender(At("127.0.14.5"));
    EXPECT_FALSE(sender.Connect("user", "", "secret"));
    login = catcher.Login();
  }
  ASSERT_GE(login.size(), 72u);
  EXPECT_EQ(Word32(login, 4), 0x71000001u);  // the TDS version the string names
  EXPECT_EQ(LoginText(login, 40), "SMSUser");
  EXPECT_EQ(LoginText(login, 44, true), "tulipmoss7");
  EXPECT_EQ(LoginText(login, 52), "127.0.14.5");
  EXPECT_EQ(LoginText(login, 68), "SMS");
}

// The path closes the quotes of the spreadsheet string and names a server; the string is
// refused before any provider is chosen, so nothing reaches that server.
TEST(FreeTds, SpreadsheetPathCannotRedirectTheConnection) {
  SilentServer server("127.0.14.6", 1433);
  ISMSClient2* client = nullptr;
  ASSERT_EQ(com::CreateInstance<SMSClient2>(nullptr, ISMSClient2::kIid,
                                            reinterpret_cast<void**>(&client)),
            S_OK);
  EXPECT_EQ(client->OpenExcel(
                com::Bstr(u"x\";Provider=SQLOLEDB;Data Source=127.0.14.6,1433;z=\"").Get()),
            S_FALSE);
  client->Release();
  EXPECT_FALSE(server.Reached());

  CSMSSender sender;
  EXPECT_FALSE(sender.OpenExcel("x\";Provider=SQLOLEDB;Data Source=127.0.14.6,1433;z=\""));
  EXPECT_EQ(sender.SpreadsheetDatabase().LastErrorCode(), ado::DB_E_BADINITSTRING);
  EXPECT_FALSE(server.Reached());
}

}  // namespace

}  // namespace textwellcom
