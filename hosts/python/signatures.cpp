// Which parameters of a method are [out]: read from the interface that the module's
// registration recorded in the registry store (Interface\{IID}\Members), as IDL lines.
#include "com/registry.h"
#include "host.h"

namespace pycom {

namespace {

// The recorded interface that `dispatch` answers to, or "" when none is.
std::string InterfaceKeyOf(IDispatch* dispatch) {
  for (const std::string& iid : com::RegistrySubkeys("Interface")) {
    const std::string key = "Interface\\" + iid;
    if (!com::RegistryKeyExists(key + "\\Members")) continue;
    const std::u16string text = ToUtf16(iid);
    IID id{};
    if (FAILED(CLSIDFromString(text.c_str(), &id))) continue;
    com::ComPtr<IUnknown> unknown;
    if (SUCCEEDED(dispatch->QueryInterface(id, unknown.ReceiveVoid()))) return key;
  }
  return {};
}

// "[id(3), helpstring("...")] HRESULT Name([in] BSTR a, [out] VARIANT* b, ...)": each
// parameter's attributes in brackets, after the parenthesis that opens the list.
std::optional<Signature> ParseIdlLine(std::string_view line) {
  const size_t head = line.find("] HRESULT ");
  if (head == std::string_view::npos) return std::nullopt;
  size_t at = line.find('(', head);
  if (at == std::string_view::npos) return std::nullopt;
  Signature signature;
  while ((at = line.find('[', at)) != std::string_view::npos) {
    const size_t end = line.find(']', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view attributes = line.substr(at + 1, end - at - 1);
    if (attributes.find("retval") != std::string_view::npos)
      signature.retval = true;
    else
      signature.out.push_back(attributes.find("out") != std::string_view::npos);
    at = end;
  }
  return signature;
}

std::optional<Signature> LookUpSignature(DispatchObject& self, std::string_view member) {
  NameRegistryStore();
  if (!self.interfaceKey) self.interfaceKey = InterfaceKeyOf(self.dispatch.Get());
  if (self.interfaceKey->empty()) return std::nullopt;
  const std::optional<std::string> line =
      com::RegistryValue(*self.interfaceKey + "\\Members\\" + std::string(member));
  if (!line) return std::nullopt;
  return ParseIdlLine(*line);
}

}  // namespace

const std::optional<Signature>& FindSignature(DispatchObject& self, DISPID dispid,
                                             std::string_view member) {
  const auto known = self.signatures.find(dispid);
  if (known != self.signatures.end()) return known->second;
  return self.signatures.emplace(dispid, LookUpSignature(self, member)).first->second;
}

}  // namespace pycom
