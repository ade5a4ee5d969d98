#include "base/base.h"

#include "ado/internal.h"

namespace ado {

namespace {

struct Text {
  HRESULT code;
  const char* text;
};

constexpr Text kAdoDescriptions[] = {
    {adErrNoCurrentRecord,
     "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
     "requires a current record."},
    {adErrInvalidArgument,
     "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
     "another."},
    {adErrFeatureNotAvailable,
     "Object or provider is not capable of performing requested operation."},
    {adErrItemNotFound,
     "Item cannot be found in the collection corresponding to the requested name or ordinal."},
    {adErrDataConversion, "Application uses a value of the wrong type for the current operation."},
    {adErrObjectClosed, "Operation is not allowed when the object is closed."},
    {adErrObjectOpen, "Operation is not allowed when the object is open."},
    {adErrProviderNotFound, "Provider cannot be found. It may not be properly installed."},
    {adErrInvalidConnection,
     "The connection cannot be used to perform this operation. It is either closed or invalid "
     "in this context."},
    {DB_E_NOCOMMAND, "Command text was not set for the command object."},
};

}  // namespace

// OLE DB and ADO codes have no system text, as on the platform the module was written for: they
// read as the dispatch error or unknown error they are to the system.
std::string Error::ErrorMessage() const {
  if (const char* text = com::SystemMessage(code_)) return text;
  const uint32_t code = static_cast<uint32_t>(code_);
  if (code > 0x80040200u && code <= 0x8004FFFFu)
    return base::Format("IDispatch error #%u", code - 0x80040200u);
  return base::Format("Unknown error 0x%X", code);
}

namespace internal {

void Raise(HRESULT code, const char* source) {
  for (const Text& entry : kAdoDescriptions) {
    if (entry.code == code) throw Error(code, source, entry.text);
  }
  throw Error(code, source, "");
}

}  // namespace internal

}  // namespace ado
