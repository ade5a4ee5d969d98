// libtextwellcom.so as a script host meets it: registered by comreg into a temporary store,
// created by ProgID, driven through IDispatch against the SMS test database.
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <sys/wait.h>

#include <set>

#include "com/registry.h"
#include "temp_store.h"
#include "module_support.h"
#include "test_database.h"
#include "sms_client.h"

namespace textwellcom {

namespace {

using Module = TempStore;

TEST_F(Module, ExportsExactlyTheFourEntryPoints) {
  // Comparing sets fails on any extra defined symbol as well as on a missing entry point.
  EXPECT_EQ(test::DefinedExports(TEXTWELLCOM_MODULE_PATH), test::kComEntryPoints);
}

TEST_F(Module, ServesOnlyTheTextwellClass) {
  // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here with
  // dlerror's text instead of later inside a call.
  void* handle = dlopen(TEXTWELLCOM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const auto getClassObject = reinterpret_cast<HRESULT (*)(const CLSID&, const IID&, void**)>(
      dlsym(handle, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  com::ComPtr<IClassFactory> factory;
  // This CLSID gets no factory; only CLSID_SMSClient2 is served.
  EXPECT_EQ(getClassObject(com::MakeGuid("{AC3104A1-2EE0-4CE7-879F-9D8B292E49B4}"),
                           IID_IClassFactory, factory.ReceiveVoid()),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(getClassObject(CLSID_SMSClient2, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
  com::ComPtr<IUnknown> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.ReceiveVoid()), S_OK);
  {
    const com::ComPtr<ISupportErrorInfo> errorInfo = object.As<ISupportErrorInfo>();
    ASSERT_TRUE(errorInfo);
    // Only ISMSClient2 reports rich error information; IDispatch answers S_FALSE.
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(ISMSClient2::kIid), S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_TRUE(object.As<ISMSClient2>());
  }
  // Both references are dropped first, because DllCanUnloadNow is expected to answer S_OK only
  // once no object or factory from the module is held.
  object.Reset();
  factory.Reset();
  const auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
  EXPECT_EQ(canUnloadNow(), S_OK);
  dlclose(handle);
}

TEST_F(Module, RegisteredAndDrivenByProgId) {
  char resolved[PATH_MAX];
  // InprocServer32 is compared with this absolute path, so comreg must store the resolved path,
  // not the one it was given.
  ASSERT_NE(realpath(TEXTWELLCOM_MODULE_PATH, resolved), nullptr);
  const std::string module = resolved;
  const test::Outcome registered =
      test::Register(TEXTWELLCOM_MODULE_PATH);
  ASSERT_EQ(registered.status, 0) << registered.output;

  const std::string classKey = "CLSID\\{C8EB6851-7F3A-4329-919E-37171919AAC9}";
  EXPECT_EQ(com::RegistryValue("TextwellCOM.Textwell.1"), "Textwell Class");
  EXPECT_EQ(com::RegistryValue("TextwellCOM.Textwell\\CurVer"), "TextwellCOM.Textwell.1");
  EXPECT_EQ(com::RegistryValue(classKey), "Textwell Class");
  EXPECT_EQ(com::RegistryValue(classKey + "\\ProgID"), "TextwellCOM.Textwell.1");
  EXPECT_EQ(com::RegistryValue(classKey + "\\VersionIndependentProgID"), "TextwellCOM.Textwell");
  EXPECT_TRUE(com::RegistryKeyExists(classKey + "\\Programmable"));
  EXPECT_EQ(com::RegistryValue(classKey + "\\InprocServer32"), module);
  // The threading model is a named value under InprocServer32, not its default value.
  EXPECT_EQ(com::RegistryValue(classKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(com::RegistryValue(classKey + "\\TypeLib"), "{30594DB4-4E11-4951-B318-03C112F8DCE8}");
  EXPECT_EQ(com::RegistryValue("TypeLib\\{30594DB4-4E11-4951-B318-03C112F8DCE8}\\1.0"),
            "TextwellCOM 1.0 Type Library");
  // Each member of the interface has its own key, whose value is that member's declaration text.
  const std::string members = "Interface\\{3526FEA7-0904-4ACC-85FA-4B94ADB87068}\\Members\\";
  EXPECT_EQ(com::RegistryValue(members + "SendExcelMessageWithPolling"),
            "[id(6), helpstring(\"method SendExcelMessageWithPolling\")] HRESULT "
            "SendExcelMessageWithPolling([out] VARIANT* vSendPhone, [out] VARIANT* "
            "vReceivePhone, [in] BSTR bstrMessage, [in] BSTR bstrReserve, [in] long lTimeout, "
            "[in] BSTR bstrPollingURL, [out] VARIANT* lResult)");
  EXPECT_FALSE(com::RegistryKeyExists("TextwellCOM.SMSClient2"));  // script 103 never runs
  EXPECT_FALSE(com::RegistryKeyExists("CLSID\\{AC3104A1-2EE0-4CE7-879F-9D8B292E49B4}"));

  {
    CLSID clsid{};
    // Creation goes by ProgID through the store just written, as a script host would do it, not
    // through a dlopen handle.
    ASSERT_EQ(CLSIDFromProgID(u"TextwellCOM.Textwell", &clsid), S_OK);
    com::ComPtr<IDispatch> client;
    ASSERT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, client.ReceiveVoid()),
        S_OK);
    ASSERT_EQ(com::Call(client.Get(), u"OpenConnection", DISPATCH_METHOD,
                        {com::Variant(u"by-progid"), com::Variant(u""), com::Variant(u"pw")}),
              S_OK);
    com::Variant messageId;
    // The lower-case name still reaches SendMessage, so names resolve without regard to case; the
    // last argument is by reference and receives the message ID.
    ASSERT_EQ(com::Call(client.Get(), u"sendmessage", DISPATCH_METHOD,
                        {com::Variant(u"0212345678"), com::Variant(u"01012345678"),
                         com::Variant(u"문자"), com::Variant(u"200612251030"),
                         com::Variant(int32_t{40000}), com::ByRef(messageId)}),
              S_OK);
    ASSERT_EQ(messageId.vt, VT_BSTR);
    // Field 13 of a recorded call is the message ID handed back, and field 5 is the message,
    // compared as CP949 bytes.
    const std::vector<Recorded> calls = RecordedCalls("by-progid");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][13], com::ToCp949(messageId.bstrVal));
    EXPECT_EQ(calls[0][5], "문자");
    com::Variant sendPhone, receivePhone, result;
    // With no sheet opened the batch call answers S_FALSE, yet it still leaves a BSTR in the
    // result.
    EXPECT_EQ(com::Call(client.Get(), u"SendExcelMessageWithPolling", DISPATCH_METHOD,
                        {com::ByRef(sendPhone), com::ByRef(receivePhone), com::Variant(u"m"),
                         com::Variant(u""), com::Variant(int32_t{0}), com::Variant(u""),
                         com::ByRef(result)}),
              S_FALSE);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(com::Call(client.Get(), u"ShutdownConnection", DISPATCH_METHOD), S_OK);
  }

  const test::Outcome unregistered =
      test::Unregister(TEXTWELLCOM_MODULE_PATH);
  ASSERT_EQ(unregistered.status, 0) << unregistered.output;
  // Unregistering removes the ProgID and class keys but keeps the shared CLSID root.
  EXPECT_FALSE(com::RegistryKeyExists("TextwellCOM.Textwell"));
  EXPECT_FALSE(com::RegistryKeyExists(classKey));
  EXPECT_TRUE(com::RegistryKeyExists("CLSID"));
}

}  // namespace

}  // namespace textwellcom
