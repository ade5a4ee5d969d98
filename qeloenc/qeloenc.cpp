// The module: the COM class Encrypt over qelo::Encrypt, and the four exports.
#include "qeloenc.h"

#include "com/boundary.h"
#include "com/objects.h"
#include "com/registry.h"
#include "encrypt.h"

extern const char kEncryptRegistryScript[];

namespace {

// Each method body runs inside com::Guard, which turns anything thrown into an HRESULT instead of
// letting it cross the COM boundary.
class Encrypt final : public com::Object<Encrypt, IEncrypt> {
 public:
  static constexpr bool kAggregatable = true;
  static const com::DispatchTable kDispatch;

  HRESULT DesEncrypt(VARIANT* pVal, VARIANT* retVal) override {
    return com::Guard([&] {
      if (!pVal || !retVal) return E_POINTER;
      if (pVal->vt != VT_BSTR) return S_FALSE;
      // The BSTR is converted to code page 949 first, so the bytes encrypted are those bytes, with
      // "?" for characters that code page cannot hold.
      const std::optional<std::string> encrypted =
          encrypt_.DesEncrypt(com::ToCp949(pVal->bstrVal));
      // An empty result covers both a malformed hash key and a failure inside the cipher library.
      if (!encrypted) return S_FALSE;
      // Base64 is ASCII, which code page 949 keeps as it is: widening is the conversion.
      com::Variant(std::u16string(encrypted->begin(), encrypted->end())).MoveTo(retVal);
      return S_OK;
    });
  }

  HRESULT put_setHashKey(VARIANT* newVal) override {
    return com::Guard([&] {
      if (!newVal) return E_POINTER;
      if (newVal->vt != VT_BSTR) return S_FALSE;
      // The key is stored as code page 949 bytes and is only checked as hexadecimal when
      // DesEncrypt runs.
      encrypt_.SetHashKey(com::ToCp949(newVal->bstrVal));
      return S_OK;
    });
  }

  HRESULT get_getHashKey(VARIANT* pVal) override {
    return com::Guard([&] {
      if (!pVal) return E_POINTER;
      // The stored code page 949 bytes are converted back to UTF-16 for the caller.
      com::Variant(com::Bstr::FromCp949(encrypt_.GetHashKey())).MoveTo(pVal);
      return S_OK;
    });
  }

 private:
  qelo::Encrypt encrypt_;
};

// Dispatch ids 1 to 3 follow the numbers commented on the IEncrypt declarations; the names here
// are what GetIDsOfNames resolves.
const com::Member kEncryptMembers[] = {
    com::Method<&IEncrypt::DesEncrypt>(1, "DesEncrypt", "method DesEncrypt",
                                       {com::In("pVal"), com::RetVal("retVal")}),
    com::PropertyPut<&IEncrypt::put_setHashKey>(2, "setHashKey", "property setHashKey",
                                                {com::In("newVal")}),
    com::PropertyGet<&IEncrypt::get_getHashKey>(3, "getHashKey", "property getHashKey",
                                                {com::RetVal("pVal")}),
};

const com::DispatchTable Encrypt::kDispatch{IEncrypt::kIid, "IEncrypt", "IEncrypt Interface",
                                            kEncryptMembers};

// The module serves the single class Encrypt under CLSID_Encrypt.
const com::ClassEntry kClasses[] = {com::Class<Encrypt>(CLSID_Encrypt)};
const com::Module kModule{kEncryptRegistryScript,
                          {LIBID_QELOENCLib, "qeloEnc 1.0 Type Library", 1, 0, 0},
                          kClasses};

}  // namespace

COM_MODULE_EXPORTS(kModule)
