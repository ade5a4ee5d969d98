// The test module: the Probe class behind the four exports.
#include "com/registry.h"
#include "probe.h"

extern const char kProbeRegistryScript[];

namespace {

const com::ClassEntry kClasses[] = {com::Class<Probe>(CLSID_Probe)};
const com::Module kModule{
    kProbeRegistryScript, {LIBID_ProbeLib, "ComTest 1.0 Type Library", 1, 0, 0}, kClasses};

}  // namespace

COM_MODULE_EXPORTS(kModule)
