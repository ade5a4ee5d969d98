// The payment object as scripts see it: created by ProgID (or by CLSID through the module's
// own class factory), every method called by name.
#include <dlfcn.h>
#include <stdio.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>
#include <set>

#include "com/registry.h"
#include "module_support.h"
#include "orvtx41.h"
#include "payment_object.h"

namespace {

using PaymentObject = PaymentModule;

// The module's defined symbols must equal test::kComEntryPoints as a set, so an extra export fails
// this test just as a missing one does.
TEST_F(PaymentObject, ExportsExactlyTheFourEntryPoints) {
  EXPECT_EQ(test::DefinedExports(module_), test::kComEntryPoints);
}

// Reads back what the registrar wrote into the registry file set up by the fixture: the class key,
// both ProgIDs, the in-process server path and threading model, one interface member and the type
// library name.
TEST_F(PaymentObject, RegistrationRecordsTheClass) {
  const std::string classKey = "CLSID\\{798EB088-1625-4C6E-A72B-50A8C87B27DF}";
  EXPECT_EQ(com::RegistryValue(classKey), "ORVtx41 Class");
  EXPECT_EQ(com::RegistryValue(classKey + "\\ProgID"), "ORVtx41.ORVtx41.1");
  EXPECT_EQ(com::RegistryValue(classKey + "\\VersionIndependentProgID"), "ORVtx41.ORVtx41");
  EXPECT_TRUE(com::RegistryKeyExists(classKey + "\\Programmable"));
  EXPECT_EQ(com::RegistryValue(classKey + "\\InprocServer32"), module_);
  EXPECT_EQ(com::RegistryValue(classKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(com::RegistryValue("ORVtx41.ORVtx41\\CurVer"), "ORVtx41.ORVtx41.1");
  // substr(6) drops the six-character "CLSID\" prefix, leaving the braced CLSID that the versioned
  // ProgID must point back to.
  EXPECT_EQ(com::RegistryValue("ORVtx41.ORVtx41.1\\CLSID"), classKey.substr(6));
  const std::string members = "Interface\\{8FF591D5-75C0-4A1D-83F6-984E1CC0BF4D}\\Members\\";
  EXPECT_EQ(com::RegistryValue(members + "GetResult"),
            "[id(6), helpstring(\"method GetResult\")] HRESULT GetResult([in] int* pIn, "
            "[in] BSTR pName, [out, retval] BSTR* pOut)");
  EXPECT_EQ(com::RegistryValue("TypeLib\\{3088D573-9478-4A41-BA77-3C7D58CDAF5E}\\1.0"),
            "ORVpay41 1.0 Type Library");
}

// The field is set as "MID" and read as "mid", and the type as "securepay" is read back through
// "TYPE", so field names match without regard to case.
TEST_F(PaymentObject, EveryMethodByNameWithHandlesByReferenceOrByValue) {
  const int32_t handle = Initialize();
  EXPECT_GT(handle, 0);
  SetField(handle, u"MID", u"shop000001");
  EXPECT_EQ(Call(u"SetActionType", handle, {u"securepay"}), S_OK);
  EXPECT_EQ(GetResult(handle, u"mid"), u"shop000001");
  EXPECT_EQ(GetResult(handle, u"TYPE"), u"securepay");

  // By value, as VT_I4 and VT_INT.
  com::Variant result;
  // The handle goes by value here instead of by reference as the fixture's helpers pass it, and
  // the lower-case "getresult" also has to resolve to the method.
  VARIANT asInt{};
  asInt.vt = VT_INT;
  asInt.intVal = handle;
  ASSERT_EQ(com::Call(object_.Get(), u"getresult", DISPATCH_METHOD,
                      {asInt, com::Variant(u"mid")}, &result),
            S_OK);
  EXPECT_EQ(com::View(result.bstrVal), u"shop000001");
  // com::Variant(handle) gives the other by-value form; result.Receive() lets the same Variant
  // take a second answer.
  ASSERT_EQ(com::Call(object_.Get(), u"GetResult", DISPATCH_METHOD,
                      {com::Variant(handle), com::Variant(u"mid")}, result.Receive()),
            S_OK);
  EXPECT_EQ(com::View(result.bstrVal), u"shop000001");

  EXPECT_EQ(Call(u"StartAction", handle, {}), S_OK);
  // StartAction ran with only a merchant ID set, so it approved nothing and there is nothing for
  // Ack to confirm.
  ASSERT_EQ(Call(u"Ack", handle, {}, result.Receive()), S_OK);
  EXPECT_EQ(com::View(result.bstrVal), u"ERROR");  // nothing awaits acknowledgement
  // GetIpAddr takes no handle at all; only the dotted four-number shape of its answer is checked,
  // not the address.
  ASSERT_EQ(com::Call(object_.Get(), u"GetIpAddr", DISPATCH_METHOD, {}, result.Receive()), S_OK);
  EXPECT_TRUE(std::regex_match(com::ToCp949(result.bstrVal),
                               std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
  EXPECT_EQ(Call(u"Destroy", handle, {}), S_OK);
  EXPECT_EQ(GetResult(handle, u"mid"), u"");  // a destroyed handle reads nothing
}

// Server 2 of a farm of 3, as the module folder's orvpay41.conf says: every handle ends in
// digits that are 1 modulo 3, so its TIDs are no other server's.
TEST_F(PaymentObject, HandlesKeepToTheServersPlaceInTheModuleFolder) {
  // The conf file is written before the first Initialize. For example, handle 100 gives 100 % 1000
  // = 100 and 100 % 3 = 1.
  std::ofstream(directory_ / "orvpay41.conf") << "server = 2/3\n";
  for (int i = 0; i < 20; ++i) {
    const int32_t handle = Initialize();
    EXPECT_EQ(handle % 1000 % 3, 1) << handle;
    EXPECT_GE(handle, 100);
  }
}

// Zero, a negative number and a number Initialize never returned in this test: every call still
// answers S_OK. Reads come back empty and Ack answers ERROR.
TEST_F(PaymentObject, UnknownHandlesDoNothingAndSucceed) {
  for (const int32_t handle : {0, -1, 12345}) {
    com::Variant result;
    EXPECT_EQ(Call(u"SetField", handle, {u"mid", u"x"}), S_OK);
    EXPECT_EQ(Call(u"SetActionType", handle, {u"cancel"}), S_OK);
    EXPECT_EQ(Call(u"StartAction", handle, {}), S_OK);
    EXPECT_EQ(GetResult(handle, u"mid"), u"");
    ASSERT_EQ(Call(u"Ack", handle, {}, &result), S_OK);
    EXPECT_EQ(com::View(result.bstrVal), u"ERROR");
    EXPECT_EQ(Call(u"Destroy", handle, {}), S_OK);
  }
}

TEST_F(PaymentObject, KoreanTextsRoundTripThroughCodePage949) {
  const int32_t handle = Initialize();
  // The emoji and the Thai letter have no code page 949 form, so each comes back as one "?", while
  // Hangul and katakana survive.
  SetField(handle, u"goodname", u"한글 상품명 テスト 😀ก");
  EXPECT_EQ(GetResult(handle, u"goodname"), u"한글 상품명 テスト ??");  // outside code page 949
  SetField(handle, u"buyername", u"홍길동");
  EXPECT_EQ(GetResult(handle, u"buyername"), u"홍길동");
  // The 30-byte cut counts code page 949 bytes: 16 Hangul syllables are 32 bytes.
  SetField(handle, u"buyername", u"가나다라마바사아자차카타파하가나");
  // Cutting at 30 bytes leaves exactly 15 whole syllables, so the sixteenth one is dropped.
  EXPECT_EQ(GetResult(handle, u"buyername"), u"가나다라마바사아자차카타파하가");
}

TEST_F(PaymentObject, LogFailureIsReportedInKoreanAndBlocksFields) {
  const int32_t handle = Initialize();
  // No type yet: the log cannot be named.
  EXPECT_EQ(Call(u"StartAction", handle, {}), S_OK);
  EXPECT_EQ(GetResult(handle, u"resultcode"), u"01");
  EXPECT_EQ(GetResult(handle, u"resultmsg"), u"[9406][실패|로그 초기화 오류]");
  // While the log failure stands, SetField is ignored and mid stays empty, yet SetActionType below
  // still takes effect.
  SetField(handle, u"mid", u"blocked");
  EXPECT_EQ(GetResult(handle, u"mid"), u"");
  EXPECT_EQ(Call(u"SetActionType", handle, {u"securepay"}), S_OK);
  EXPECT_EQ(GetResult(handle, u"type"), u"securepay");
}

TEST_F(PaymentObject, StartLineIsWrittenBesideTheModule) {
  const int32_t handle = Initialize();
  SetField(handle, u"mid", u"shop000001");
  Call(u"SetActionType", handle, {u"cancel"});
  Call(u"StartAction", handle, {});
  char digits[16];
  // The log writes the handle as eight zero-padded digits between angle brackets; 16 bytes hold
  // that string and its terminator.
  std::snprintf(digits, sizeof digits, "%08d", handle);
  const std::string log = ReadLog("cancel", "shop000001");
  // The pattern expects a level word, a 23-character timestamp, the handle, then START with the
  // type and the module version, ended by CR LF.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(std::string("^INFO  \\[[0-9:-]{23}\\] <") + digits +
                      "> START cancel \\(V4\\.1B4108D030730\\)\r\n")))
      << log;
}

TEST_F(PaymentObject, CreatedByClsidThroughTheModulesClassFactory) {
  // The module is loaded directly, without the registry, to reach its exported DllGetClassObject.
  void* library = dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto getClassObject = reinterpret_cast<HRESULT (*)(const CLSID&, const IID&, void**)>(
      dlsym(library, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_ORVtx41, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
  com::ComPtr<IDispatch> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, object.ReceiveVoid()), S_OK);
  com::Variant handle;
  ASSERT_EQ(com::Call(object.Get(), u"Initialize", DISPATCH_METHOD, {com::Variant(u"x")},
                      &handle),
            S_OK);
  com::Variant result;
  int32_t h = handle.intVal;
  ASSERT_EQ(com::Call(object.Get(), u"GetResult", DISPATCH_METHOD,
                      {com::ByRef(h, VT_INT), com::Variant(u"resultcode")}, &result),
            S_OK);
  EXPECT_EQ(com::View(result.bstrVal), u"");
  com::ComPtr<IUnknown> unknown;
  EXPECT_EQ(object->QueryInterface(IORVtx41::kIid, unknown.ReceiveVoid()), S_OK);
  // Passing the interface IID where a CLSID belongs is refused with CLASS_E_CLASSNOTAVAILABLE.
  EXPECT_EQ(getClassObject(IORVtx41::kIid, IID_IClassFactory, factory.ReceiveVoid()),
            CLASS_E_CLASSNOTAVAILABLE);
  // Every reference into the module is released before dlclose unloads its code.
  object.Reset();
  unknown.Reset();
  factory.Reset();
  dlclose(library);
}


// Scripts are told to use a handle from one thread at a time; when two do anyway, they take
// turns instead of corrupting the transaction.
TEST_F(PaymentObject, EightThreadsOnOneHandleTakeTurns) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  const int32_t handle = Initialize();
  std::vector<std::thread> threads;
  std::atomic<int> wrongResults = 0;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Thread i writes "buyer" followed by i + 1 x's, so each thread's name differs in length
      // from the others'.
      const std::u16string name = u"buyer" + std::u16string(static_cast<size_t>(i + 1), u'x');
      for (int n = 0; n < kRounds; ++n) {
        SetField(handle, u"buyername", name);
        SetField(handle, u"mid", u"shop000001");
        Call(u"SetActionType", handle, {n % 2 ? u"cancel" : u"securepay"});
        // With only a merchant ID set, every run fails its field check, so a finished run reads
        // resultcode 01.
        Call(u"StartAction", handle, {});  // a field check failure, logged
        const std::u16string code = GetResult(handle, u"resultcode");
        // A result counts as wrong only when it is neither 01 nor empty.
        if (code != u"01" && code != u"") ++wrongResults;
        GetResult(handle, u"buyername");
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongResults, 0);
  const std::u16string last = GetResult(handle, u"buyername");
  // Whichever thread wrote last, the name must still begin with "buyer".
  EXPECT_TRUE(last.starts_with(u"buyer"));
  EXPECT_EQ(Call(u"Destroy", handle, {}), S_OK);
}

}  // namespace
