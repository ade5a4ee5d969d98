/*
 * Wraps one late-bound payment object for the benchmarks. The constructor creates the object
 * in-process from its ProgID. Initialize returns a transaction handle, and Call invokes any method
 * by name with that handle by reference, followed by up to two UTF-8 texts sent as UTF-16. Pay
 * chains the calls of one formpay from Initialize to Destroy. A failed creation or call ends the
 * process through Die.
 */
#include "card_payment.h"

#include <utility>
#include <vector>

#include "com/registry.h"
#include "payment_folder.h"
#include "text/cp949.h"

namespace bench {

CardPayment::CardPayment() {
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(u"ORVtx41.ORVtx41", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              object_.ReceiveVoid())))
    Die("cannot create ORVtx41.ORVtx41");
}

int32_t CardPayment::Initialize() {
  com::Variant handle;
  // The object is initialized with one empty text, and the new transaction handle comes back as
  // the result's intVal.
  com::Call(object_.Get(), u"Initialize", DISPATCH_METHOD, {com::Variant(u"")}, &handle);
  return handle.intVal;
}

std::string CardPayment::Call(const char16_t* name, int32_t& handle,
                              std::initializer_list<std::string_view> texts) {
  // The handle always goes first and by reference, so the method works on the caller's int32_t
  // itself.
  std::vector<VARIANT> args = {com::ByRef(handle, VT_INT)};
  // The converted texts are held here until the call returns, because args keeps only their
  // VARIANT structs.
  std::vector<com::Variant> owned;
  owned.reserve(texts.size());
  for (std::string_view text : texts) args.push_back(owned.emplace_back(text::Utf8ToUtf16(text)));
  com::Variant result;
  // Only one to three arguments are covered: the handle plus at most two texts. For example,
  // SetField with a name and a value gives size 3.
  const HRESULT hr =
      args.size() == 1   ? com::Call(object_.Get(), name, DISPATCH_METHOD, {args[0]}, &result)
      : args.size() == 2 ? com::Call(object_.Get(), name, DISPATCH_METHOD, {args[0], args[1]},
                                     &result)
                         : com::Call(object_.Get(), name, DISPATCH_METHOD,
                                     {args[0], args[1], args[2]}, &result);
  if (FAILED(hr)) Die("a call failed");
  // A result that is not text, such as a number or an empty variant, comes back as "".
  return result.vt == VT_BSTR ? text::Utf16ToUtf8(com::View(result.bstrVal)) : "";
}

std::string CardPayment::Pay(const Merchant& merchant) {
  int32_t handle = Initialize();
  Call(u"SetActionType", handle, {"formpay"});
  const std::pair<const char*, std::string_view> fields[] = {
      {"mid", merchant.mid}, {"pgid", merchant.pgid}, {"admin", merchant.keyPhrase},
      {"uip", "127.0.0.1"}, {"url", "http://127.0.0.1/shop/order.php"}, {"price", "1000"},
      {"currency", "WON"}, {"paymethod", "Card"}, {"goodname", "한국어 입문서"},
      {"buyername", "홍길동"}, {"buyertel", "010-0000-0000"},
      {"buyeremail", "buyer@example.com"}, {"cardnumber", "4111111111111111"},
      {"cardexpy", "30"}, {"cardexpm", "12"}, {"cardquota", "00"}, {"quotainterest", "0"},
      {"authentification", "01"}};
  for (const auto& [name, value] : fields) Call(u"SetField", handle, {name, value});
  Call(u"StartAction", handle);
  std::string failure;
  // Ack is only called when resultcode is "00". When either check fails, resultmsg is fetched for
  // the message.
  if (Call(u"GetResult", handle, {"resultcode"}) != "00" || Call(u"Ack", handle) != "SUCCESS")
    failure = "payment failed: " + Call(u"GetResult", handle, {"resultmsg"});
  // Destroy runs on both the success and the failure path, so the handle is released before
  // returning.
  Call(u"Destroy", handle);
  return failure;
}

}  // namespace bench
