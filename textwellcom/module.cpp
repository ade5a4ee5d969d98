// The module's four exports. Registration runs registry script 102 (textwell.rgs); the other
// script kept beside it, smsclient2.rgs (103), is never run, and its CLSID is not served.
#include "com/registry.h"
#include "sms_client.h"

extern const char kTextwellRegistryScript[];

namespace textwellcom {
namespace {

const com::ClassEntry kClasses[] = {com::Class<SMSClient2>(CLSID_SMSClient2)};
const com::Module kModule{kTextwellRegistryScript,
                          {LIBID_TEXTWELLCOMLib, "TextwellCOM 1.0 Type Library", 1, 0, 1033},
                          kClasses};

}  // namespace
}  // namespace textwellcom

COM_MODULE_EXPORTS(textwellcom::kModule)
