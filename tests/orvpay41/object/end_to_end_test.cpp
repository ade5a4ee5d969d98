// Whole transactions as a merchant's script runs them: the module installed beside a
// merchant's keys, registered by the real registrar, created by its ProgID and called by name,
// against the payment gateway on loopback. Each test owns the gateway address 127.97.<block>.1
// (blocks 40 and up here).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "action_type.h"
#include "com/registry.h"
#include "module_support.h"
#include "payment_world.h"
#include "security_steps.h"
#include "text/cp949.h"

namespace orv {
namespace {

using test::PaymentWorld;
using testgw::PriceOf;
using testgw::Scenario;
using testgw::Standing;

// A script's session with the object: texts in code page 949 as the module keeps them.
class Script {
 public:
  // The first script of a world installs the module beside its keys; later ones find it.
  explicit Script(const PaymentWorld& world) {
    const std::string module = world.moduleDirectory() + "liborvpay41.so";
    setenv("COM_REGISTRY_FILE", (world.moduleDirectory() + "registry.reg").c_str(), 1);
    if (!std::filesystem::exists(module)) {
      std::filesystem::copy_file(ORVPAY41_MODULE_PATH, module);
      EXPECT_EQ(::test::Register(module).status, 0);
    }
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ORVtx41.ORVtx41", &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               object_.ReceiveVoid()),
              S_OK);
  }
  ~Script() { End(); }
  // The page ends: its object is released.
  void End() {
    if (!object_) return;
    object_.Reset();
    CoFreeUnusedLibraries();
    unsetenv("COM_REGISTRY_FILE");
  }

  int32_t Initialize() {
    com::Variant handle;
    EXPECT_EQ(com::Call(object_.Get(), u"Initialize", DISPATCH_METHOD, {com::Variant(u"")},
                        &handle),
              S_OK);
    return handle.intVal;
  }
  std::string Call(const char16_t* method, int32_t handle,
                   std::initializer_list<std::string> texts = {}) {
    std::vector<com::Variant> owned;
    for (const std::string& text : texts) owned.emplace_back(text::FromCp949(text));
    std::vector<VARIANT> args = {com::ByRef(handle, VT_INT)};
    args.insert(args.end(), owned.begin(), owned.end());
    com::Variant result;
    const HRESULT hr =
        args.size() == 1   ? com::Call(object_.Get(), method, DISPATCH_METHOD, {args[0]}, &result)
        : args.size() == 2 ? com::Call(object_.Get(), method, DISPATCH_METHOD,
                                       {args[0], args[1]}, &result)
                           : com::Call(object_.Get(), method, DISPATCH_METHOD,
                                       {args[0], args[1], args[2]}, &result);
    EXPECT_EQ(hr, S_OK) << text::ToCp949(method);
    return result.vt == VT_BSTR ? com::ToCp949(result.bstrVal) : "";
  }
  int32_t StartPayment(const PaymentWorld& world, const std::string& price) {
    const int32_t handle = Initialize();
    SetPayment(world, handle, price);
    Call(u"StartAction", handle);
    return handle;
  }
  void SetPayment(const PaymentWorld& world, int32_t handle, const std::string& price) {
    Call(u"SetActionType", handle, {"securepay"});
    for (const auto& [name, value] : world.PaymentFields(price))
      Call(u"SetField", handle, {name, value});
    Call(u"SetField", handle, {"spgip", world.address()});  // the fourth address tried
  }

 private:
  com::ComPtr<IDispatch> object_;
};

TEST(EndToEnd, ApprovedPaymentIsAcknowledged) {
  PaymentWorld world(40);
  Script script(world);
  const int32_t handle = script.StartPayment(world, "1000");
  EXPECT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "00");
  const std::string tid = script.Call(u"GetResult", handle, {"tid"});
  EXPECT_EQ(tid.size(), 40u);
  EXPECT_FALSE(script.Call(u"GetResult", handle, {"authcode"}).empty());
  EXPECT_EQ(script.Call(u"Ack", handle), "SUCCESS");
  EXPECT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "00");
  EXPECT_EQ(world.Log("securepay", handle), world.AcknowledgedPaymentLog(tid));
  // The payment stays confirmed: a second Ack answers ERROR and sends nothing.
  const size_t exchanges = world.gateway.Exchanges().size();
  EXPECT_EQ(script.Call(u"Ack", handle), "ERROR");
  EXPECT_EQ(world.gateway.Exchanges().size(), exchanges);
  EXPECT_TRUE(world.gateway.ExchangesOf("TXNetCancel").empty());
  script.Call(u"Destroy", handle);
}

TEST(EndToEnd, WrongEchoWithdrawsTheApprovalAndCancels) {
  PaymentWorld world(41);
  Script script(world);
  const int32_t handle = script.StartPayment(world, PriceOf(Scenario::WrongEcho));
  ASSERT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "00");
  EXPECT_EQ(script.Call(u"Ack", handle), "ERROR");
  EXPECT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "01");
  EXPECT_EQ(script.Call(u"GetResult", handle, {"resultmsg"}),
            "[9402][지불실패|ACK CHECKSUM FAIL]");
  EXPECT_EQ(script.Call(u"GetResult", handle, {"authcode"}), "");
  EXPECT_EQ(world.gateway.ExchangesOf("TXNetCancel").size(), 1u);
}

TEST(EndToEnd, UnreachableGatewayIsAConnectFailure) {
  PaymentWorld world(42);
  world.server.StopListening();
  Script script(world);
  const int32_t handle = script.StartPayment(world, "1000");
  EXPECT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "01");
  EXPECT_EQ(script.Call(u"GetResult", handle, {"resultmsg"}),
            "[9502][지불실패|소켓 연결 오류]");
  const auto lines = world.Log("securepay", handle);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "ERROR CONNECT PG FAIL (RTV:9502 WSA:10061)");
  EXPECT_EQ(lines.back(), "INFO  END securepay [9502][지불실패|소켓 연결 오류] \n\n\n");
}


using Lines = std::vector<std::string>;

Lines Tail(const Lines& lines, size_t count) {
  return Lines(lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())),
               lines.end());
}

// A buyer's value with a line break would become a line of the signed request (a second
// Price, say, read before the merchant's): such a transaction is refused before anything is
// composed, and the gateway hears nothing of it.
TEST(EndToEnd, NoBuyerValueAddsALineToWhatIsSigned) {
  PaymentWorld world(43);
  Script script(world);
  struct Case {
    std::string type;
    std::string name;
    std::string value;
  };
  const Case cases[] = {
      {"securepay", "cardcode", "01\r\nPrice: 9001"},
      {"securepay", "uip", "127.0.0.1\r\nPrice: 9001"},
      {"securepay", "uid", "buyer\r\nPrice: 9001"},
      {"securepay", "url", "http://shop/\nPrice: 9001"},
      {"securepay", "encrypted", "QUJD\r\nREVG\r\nPrice: 1"},
      {"securepay", "sessionkey", "QUJD\rPrice: 1\n"},
      {"formpay", "cardnumber", "4111111111111111\r\nAuthentification: 00"},
      {"formpay", "ocbnumber", "1234567890123456\r\nPrice1: 1"},
      // Nor an item to the OK Cashbag list of MerchantReserved3, which is signed as well.
      {"formpay", "ocbnumber", "9400123412341234&Price2=0"},
      {"formpay", "ocbpasswd", "pw&Price1=1"},
      {"formpay", "ocbpasswd", "&PayOption=&Price1=1"},
      {"formpay", "price2", "10000&OcbPasswd=x"},
  };
  for (const Case& c : cases) {
    const int32_t handle = script.Initialize();
    script.SetPayment(world, handle, "50000");
    if (c.type == "formpay") {
      script.Call(u"SetActionType", handle, {"formpay"});
      for (const auto& [name, value] : test::Fields{{"cardnumber", "4111111111111111"},
                                                   {"cardexpy", "03"},
                                                   {"cardexpm", "12"},
                                                   {"cardquota", "00"},
                                                   {"quotainterest", "0"},
                                                   {"authentification", "01"},
                                                   {"price1", "40000"},
                                                   {"price2", "10000"},
                                                   {"ocbnumber", "9400123412341234"},
                                                   {"ocbpasswd", "pw"}})
        script.Call(u"SetField", handle, {name, value});
    }
    script.Call(u"SetField", handle, {c.name, c.value});
    script.Call(u"StartAction", handle);
    EXPECT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "01") << c.name;
    EXPECT_EQ(script.Call(u"GetResult", handle, {"resultmsg"}),
              "[9276][지불실패|허용되지 않는 문자(" + c.name + ")]");
    EXPECT_EQ(Tail(world.Log(c.type, handle), 2),
              (Lines{"ERROR CHECK FIELD FAIL (9276)",
                     "INFO  END " + c.type + " [9276][지불실패|허용되지 않는 문자(" + c.name +
                         ")] \n\n\n"}));
    script.Call(u"Destroy", handle);
  }
  EXPECT_TRUE(world.server.Requests().empty());

  // A bare LF in a name the module cleans arrives as a blank, and the payment goes through;
  // "&" and "=" in a goods name, which is in no list, are the page's own.
  const int32_t handle = script.Initialize();
  script.SetPayment(world, handle, "50000");
  script.Call(u"SetField", handle, {"goodname", "book&pen=2\nPrice: 9001"});
  script.Call(u"StartAction", handle);
  EXPECT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "00");
  EXPECT_EQ(script.Call(u"Ack", handle), "SUCCESS");
  const std::vector<testgw::Request> requests = world.server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].body.find("\r\nGoodName: book&pen=2 Price: 9001\r\nPrice: 50000\r\n"),
            std::string::npos);
}
std::string Replaced(const std::string& text, char from, std::string_view to) {
  std::string out;
  for (const char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

std::string WithoutCRs(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The page's sealing component writes Base64 in 64-character lines ended by LF or by CR LF, or
// in one line: every type that forwards it is approved, the request carries it without a CR,
// and the script reads it back so. Anything but Base64 around the CRs is still refused.
TEST(EndToEnd, SealedDataFromThePageIsForwardedWithoutItsCRs) {
  PaymentWorld world(47);
  Script script(world);
  std::string sessionKey, encrypted;  // 64-character lines, each ended by LF
  ASSERT_EQ(SealRequestData(test::KeyDirectory::GatewayPublicKey().get(), test::kCardBlock,
                            sessionKey, encrypted),
            1);
  ASSERT_GT(std::count(sessionKey.begin(), sessionKey.end(), '\n'), 1);
  struct Form {
    const char* what;
    std::string sessionKey, encrypted;
  };
  const Form forms[] = {
      {"LF lines", sessionKey, encrypted},
      {"CR LF lines", Replaced(sessionKey, '\n', "\r\n"), Replaced(encrypted, '\n', "\r\n")},
      {"one line", Replaced(sessionKey, '\n', ""), Replaced(encrypted, '\n', "")},
      {"lone CRs", Replaced(sessionKey, '\n', "\r"), Replaced(encrypted, '\n', "\r")},
  };
  struct Type {
    std::string name, label;
    bool awaitsAck;
  };
  const Type types[] = {{"securepay", "지불", true},
                        {"secure_pay", "지불", true},
                        {"ocbsave", "적립", true},
                        {"auth", "인증", false},
                        {"auth_bill", "실시간빌링등록", false}};
  for (const Type& type : types) {
    for (const Form& form : forms) {
      SCOPED_TRACE(type.name + ", " + form.what);
      const int32_t handle = script.Initialize();
      script.SetPayment(world, handle, "1000");
      script.Call(u"SetActionType", handle, {type.name});
      script.Call(u"SetField", handle, {"sessionkey", form.sessionKey});
      script.Call(u"SetField", handle, {"encrypted", form.encrypted});
      script.Call(u"StartAction", handle);
      EXPECT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "00");
      const std::string request = world.server.Requests().back().body;
      EXPECT_NE(request.find("\r\nSessionKey: " + WithoutCRs(form.sessionKey) +
                             "\r\nEncrypted: " + WithoutCRs(form.encrypted) + "\r\n"),
                std::string::npos);
      EXPECT_EQ(script.Call(u"GetResult", handle, {"sessionkey"}), WithoutCRs(form.sessionKey));
      if (type.awaitsAck) {
        EXPECT_EQ(script.Call(u"Ack", handle), "SUCCESS");
      }
      const Lines log = world.Log(type.name, handle);
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[1], "INFO  CHECK FIELD OK");
      script.Call(u"Destroy", handle);
    }
    // A line of its own after a CR LF is still refused, and nothing is sent.
    const size_t sent = world.server.Requests().size();
    const int32_t handle = script.Initialize();
    script.SetPayment(world, handle, "1000");
    script.Call(u"SetActionType", handle, {type.name});
    script.Call(u"SetField", handle, {"sessionkey", forms[1].sessionKey + "\r\nPrice: 1"});
    script.Call(u"StartAction", handle);
    EXPECT_EQ(script.Call(u"GetResult", handle, {"resultmsg"}),
              "[9276][" + type.label + "실패|허용되지 않는 문자(sessionkey)]");
    EXPECT_EQ(world.server.Requests().size(), sent);
    script.Call(u"Destroy", handle);
  }
}

// The names a script may set, for the runs that put bytes into every one of them.
const char* const kSetFieldNames[] = {
    "pgid", "admin", "spgip", "goodname", "currency", "price", "confirm_price", "price1",
    "price2", "buyername", "buyertel", "buyeremail", "recvname", "recvtel", "recvaddr",
    "recvpostnum", "recvmsg", "cardcode", "quotainterest", "paymethod", "merchantreserved",
    "merchantreserved1", "merchantreserved2", "merchantreserved3", "encrypted", "sessionkey",
    "uid", "uip", "url", "cardnumber", "cardquota", "bankcode", "bankaccount", "regnumber",
    "cmsday", "cmsdatefrom", "cmsdateto", "cmstype", "price_org", "ocbnumber", "ocbpasswd",
    "authentification", "authfield1", "authfield2", "authfield3", "cardexpy", "cardexpm", "tid",
    "oldtid", "msg", "ocbcardtype", "passwd", "billkey", "cardpass", "perno", "void", "vacct",
    "vcdbank", "dtinput", "nminput", "hpptype", "hppnumber", "hppregnumber", "hppauthnumber",
    "hppcotype", "hppauthserial", "hppcorp", "hppphoneid", "hppoid", "hppsid", "pid", "oid",
    "cavv", "xid", "eci", "mtid", "escrowtype", "escrowmsg", "parentemail", "cr_price",
    "sup_price", "tax", "srvc_price", "reg_num", "useopt", "companynumber"};

// With the debug lines on, every field a type dumps holds control bytes and a forged record:
// each record of the log stays one line that starts with a level word (world.Log checks
// that), and the dump shows the bytes as escapes. A type or merchant ID with a control byte
// names no file: the run stops with 9406 and sends nothing.
TEST(EndToEnd, NoValueWritesALineOfItsOwnIntoTheLog) {
  PaymentWorld world(48);
  Script script(world);
  const std::string forged = "\r\nINFO  [2026:01:01-00:00:00:000] <00000001> FORGED\x01\t\x1b\n";
  for (const ActionType& row : ActionTypes()) {
    const std::string type(row.name);
    SCOPED_TRACE(type);
    const int32_t handle = script.Initialize();
    script.Call(u"SetActionType", handle, {type});
    script.Call(u"SetField", handle, {"mid", world.mid()});
    for (const char* name : kSetFieldNames) script.Call(u"SetField", handle, {name, "v" + forged});
    script.Call(u"SetField", handle, {"debug", "true"});
    script.Call(u"StartAction", handle);
    const Lines log = world.Log(type, handle);
    ASSERT_GE(log.size(), 3u);
    EXPECT_NE(std::find(log.begin(), log.end(), "DEBUG MID:" + world.mid()), log.end());
    EXPECT_TRUE(log.back().starts_with("INFO  END " + type + " ")) << log.back();
    EXPECT_EQ(world.LogText(type).find("\r\nINFO  [2026:01:01"), std::string::npos);
  }
  EXPECT_NE(world.LogText("securepay")
                .find("> URL:v\\r\\nINFO  [2026:01:01-00:00:00:000] <00000001> "
                      "FORGED\\x01\\t\\x1B\\n\r\n"),
            std::string::npos);
  EXPECT_TRUE(world.server.Requests().empty());

  struct Case {
    std::string type, mid, message;
  };
  // A type outside the table keeps the label of the securepay set before it.
  const Case cases[] = {
      {"formpay\r\nINFO [FORGED-TYPE]", world.mid(), "[9406][지불실패|로그 초기화 오류]"},
      {"securepay", world.mid() + "\n", "[9406][지불실패|로그 초기화 오류]"},
      {"securepay\x01", world.mid(), "[9406][지불실패|로그 초기화 오류]"},
  };
  const auto LogFiles = [&] {
    return std::distance(std::filesystem::directory_iterator(world.moduleDirectory() + "log"),
                         std::filesystem::directory_iterator());
  };
  const auto filesBefore = LogFiles();
  for (const Case& c : cases) {
    const int32_t handle = script.Initialize();
    script.SetPayment(world, handle, "1000");
    script.Call(u"SetActionType", handle, {c.type});
    script.Call(u"SetField", handle, {"mid", c.mid});
    script.Call(u"StartAction", handle);
    EXPECT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "01") << c.type;
    EXPECT_EQ(script.Call(u"GetResult", handle, {"resultmsg"}), c.message) << c.type;
    script.Call(u"Destroy", handle);
  }
  EXPECT_EQ(LogFiles(), filesBefore);
  EXPECT_TRUE(world.server.Requests().empty());
}

// The page never acknowledges: it destroys the handle, starts it again (a reload), or ends
// without Destroy. Each time the approval is withdrawn as it was approved, whatever the page
// set afterwards.
TEST(EndToEnd, AnApprovalThePageNeverAcknowledgesIsWithdrawn) {
  PaymentWorld world(44);
  enum class PageDoes { Destroy, StartAgain, End };
  for (const PageDoes page : {PageDoes::Destroy, PageDoes::StartAgain, PageDoes::End}) {
    Script script(world);
    Script otherPage(world);
    const int32_t handle = script.StartPayment(world, "1000");
    ASSERT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "00");
    const std::string tid = script.Call(u"GetResult", handle, {"tid"});
    script.Call(u"SetField", handle, {"tid", "T-someone-elses-payment"});
    script.Call(u"SetField", handle, {"mid", "another"});
    // Another object may use the handle while its creator lives.
    EXPECT_EQ(otherPage.Call(u"GetResult", handle, {"mid"}), "another");
    otherPage.End();
    EXPECT_EQ(script.Call(u"GetResult", handle, {"mid"}), "another");

    const Lines withdrawn = {"INFO  WAIT ACK INVOKING", "ERROR ACK NOT INVOKED",
                             "INFO  NET CANCEL OK(CANCELED)",
                             "INFO  END securepay [9408][지불실패|ACK 미호출] \n\n\n"};
    if (page == PageDoes::Destroy) {
      script.Call(u"Destroy", handle);
    } else if (page == PageDoes::StartAgain) {
      script.SetPayment(world, handle, "1000");
      script.Call(u"StartAction", handle);
      EXPECT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "00");
      EXPECT_EQ(script.Call(u"Ack", handle), "SUCCESS");
    } else {
      script.End();
    }
    EXPECT_EQ(world.gateway.StandingOf(tid), Standing::Cancelled);
    const std::vector<testgw::Exchange> cancels = world.gateway.ExchangesOf("TXNetCancel");
    ASSERT_FALSE(cancels.empty());
    EXPECT_EQ(cancels.back().tid, tid);
    EXPECT_EQ(cancels.back().mid, world.mid());
    EXPECT_TRUE(cancels.back().signatureVerified);
    const Lines lines = world.Log("securepay", handle);
    const auto wait = std::find(lines.begin(), lines.end(), "INFO  WAIT ACK INVOKING");
    ASSERT_NE(wait, lines.end());
    EXPECT_EQ(Lines(wait, wait + 4), withdrawn);
    EXPECT_EQ(world.gateway.StandingOf("T-someone-elses-payment"), std::nullopt);
  }
  // The reload's own payment was acknowledged and stands.
  const std::vector<testgw::Exchange> acks = world.gateway.ExchangesOf("Ack");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(world.gateway.StandingOf(acks[0].tid), Standing::Acknowledged);
}

// A later run on the same handle starts from nothing the earlier one left.
TEST(EndToEnd, ACancelAfterAPaymentOnTheSameHandleShowsOnlyItsOwnResults) {
  PaymentWorld world(45);
  Script script(world);
  const int32_t handle = script.StartPayment(world, "1000");
  ASSERT_EQ(script.Call(u"Ack", handle), "SUCCESS");
  const std::string tid = script.Call(u"GetResult", handle, {"tid"});
  ASSERT_FALSE(script.Call(u"GetResult", handle, {"authcode"}).empty());
  ASSERT_FALSE(script.Call(u"GetResult", handle, {"CardResultNumber"}).empty());

  script.Call(u"SetActionType", handle, {"cancel"});
  script.Call(u"SetField", handle, {"tid", tid});
  script.Call(u"StartAction", handle);
  EXPECT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "00");
  EXPECT_EQ(world.gateway.StandingOf(tid), Standing::Cancelled);
  for (const std::string name :
       {"authcode", "cardnumber", "cardexpire", "pgauthdate", "pgauthtime", "CardResultNumber",
        "CardAuthCode", "EventFlag"})
    EXPECT_EQ(script.Call(u"GetResult", handle, {name}), "") << name;
  EXPECT_FALSE(script.Call(u"GetResult", handle, {"pgcanceldate"}).empty());
}

// Once a merchant's key is cached, every use still needs the merchant's key phrase.
TEST(EndToEnd, AWrongKeyPhraseSignsNothingAfterTheKeyIsCached) {
  PaymentWorld world(46);
  Script script(world);
  const int32_t payment = script.StartPayment(world, "1000");
  ASSERT_EQ(script.Call(u"Ack", payment), "SUCCESS");
  const std::string tid = script.Call(u"GetResult", payment, {"tid"});
  std::filesystem::remove_all(world.moduleDirectory() + "key/" + world.mid());
  const size_t exchanges = world.gateway.Exchanges().size();

  for (const std::string admin : {"not the key phrase", "", test::kKeyPhrase}) {
    const int32_t handle = script.Initialize();
    script.Call(u"SetActionType", handle, {"cancel"});
    for (const auto& [name, value] : world.MerchantFields())
      script.Call(u"SetField", handle, {name, value});
    script.Call(u"SetField", handle, {"spgip", world.address()});
    script.Call(u"SetField", handle, {"tid", tid});
    script.Call(u"SetField", handle, {"admin", admin});
    script.Call(u"StartAction", handle);
    if (admin == test::kKeyPhrase) {
      EXPECT_EQ(script.Call(u"GetResult", handle, {"resultcode"}), "00");
    } else if (!admin.empty()) {
      EXPECT_EQ(script.Call(u"GetResult", handle, {"resultmsg"}),
                "[9109][취소실패|상점 개인키 로드 오류]");
      EXPECT_EQ(world.gateway.Exchanges().size(), exchanges);
    }
  }
  EXPECT_EQ(world.gateway.StandingOf(tid), Standing::Cancelled);
  EXPECT_EQ(world.gateway.ExchangesOf("ReqCancel").size(), 1u);
}

}  // namespace
}  // namespace orv
