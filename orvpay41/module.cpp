// The module's four entry points.
#include "com/registry.h"
#include "orvtx41.h"

// The registry script that kModule is given.
extern const char kOrvpay41RegistryScript[];

namespace {

// The one creatable class, ORVtx41, under CLSID_ORVtx41.
const com::ClassEntry kClasses[] = {com::Class<ORVtx41>(CLSID_ORVtx41)};
// The type library's ID, description, version 1.0 and locale 1033.
const com::Module kModule{
    kOrvpay41RegistryScript, {LIBID_ORVPAY41Lib, "ORVpay41 1.0 Type Library", 1, 0, 1033},
    kClasses};

}  // namespace

COM_MODULE_EXPORTS(kModule)
