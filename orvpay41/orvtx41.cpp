/*
 * Implements the ORVtx41 methods and the dispatch table that script callers reach them through.
 * Each method runs inside com::Guard. WithTransaction finds the transaction by handle and holds
 * its mutex while the body runs, with BSTR arguments converted to CP949 and text results converted
 * back by ReturnText. Creation and destruction go straight to the transaction table, which records
 * which object created each transaction so the destructor can remove them.
 */
#include "orvtx41.h"

#include <mutex>

#include "acknowledgement.h"
#include "com/boundary.h"
#include "driver.h"
#include "identifiers.h"
#include "transaction_table.h"

namespace {

// DISPIDs 1 to 8 follow the order of IORVtx41's methods. RetVal marks the parameter whose value
// script callers get back.
const com::Member kMembers[] = {
    com::Method<&IORVtx41::Initialize>(1, "Initialize", "method Initialize",
                                       {com::In("pIn"), com::RetVal("nOut", VT_INT)}),
    com::Method<&IORVtx41::Destroy>(2, "Destroy", "method Destroy", {com::In("pIn", VT_INT)}),
    com::Method<&IORVtx41::SetField>(
        3, "SetField", "method SetField",
        {com::In("pIn", VT_INT), com::In("pName"), com::In("pValue")}),
    com::Method<&IORVtx41::SetActionType>(4, "SetActionType", "method SetActionType",
                                          {com::In("pIn", VT_INT), com::In("pType")}),
    com::Method<&IORVtx41::StartAction>(5, "StartAction", "method StartAction",
                                        {com::In("pIn", VT_INT)}),
    com::Method<&IORVtx41::GetResult>(
        6, "GetResult", "method GetResult",
        {com::In("pIn", VT_INT), com::In("pName"), com::RetVal("pOut")}),
    com::Method<&IORVtx41::Ack>(7, "Ack", "method Ack",
                                {com::In("pIn", VT_INT), com::RetVal("pOut")}),
    com::Method<&IORVtx41::GetIpAddr>(8, "GetIpAddr", "method GetIpAddr", {com::RetVal("pOut")}),
};

// Runs `body` on the handle's transaction, if it is live.
template <typename Body>
void WithTransaction(const int32_t* handle, Body body) {
  // A null handle pointer does nothing, just as an unknown handle does.
  if (!handle) return;
  if (const auto transaction = orv::Transactions().Find(*handle)) {
    // The lock covers the whole body, so calls on one handle from different threads run one at a
    // time.
    std::lock_guard lock(transaction->mutex);
    body(*transaction);
  }
}

// A null out pointer gives E_POINTER. Otherwise the CP949 text becomes a newly allocated BSTR,
// which the caller frees as the COM out-parameter rule requires.
HRESULT ReturnText(std::string_view cp949, BSTR* out) {
  if (!out) return E_POINTER;
  *out = com::AllocCp949(cp949);
  return S_OK;
}

}  // namespace

const com::DispatchTable ORVtx41::kDispatch{IORVtx41::kIid, "IORVtx41", "IORVtx41 Interface",
                                            kMembers};

ORVtx41::~ORVtx41() {
  // On failure the transactions stay in the table; a release has nothing to report.
  com::Guard([this] { orv::Transactions().DestroyCreatedBy(this); }, [](HRESULT) {});
}

// The input string is ignored. The new handle comes from the table, which records this object as
// the transaction's creator.
HRESULT ORVtx41::Initialize(BSTR, int32_t* nOut) {
  return com::Guard([&] {
    if (!nOut) return E_POINTER;
    *nOut = orv::Transactions().Initialize(this);
    return S_OK;
  });
}

HRESULT ORVtx41::Destroy(int32_t* pIn) {
  return com::Guard([&] {
    // A null pointer is ignored, and S_OK is still returned.
    if (pIn) orv::Transactions().Destroy(*pIn);
    return S_OK;
  });
}

HRESULT ORVtx41::SetField(int32_t* pIn, BSTR pName, BSTR pValue) {
  return com::Guard([&] {
    WithTransaction(pIn, [&](orv::Transaction& t) {
      orv::SetField(t, com::ToCp949(pName), com::ToCp949(pValue));
    });
    return S_OK;
  });
}

HRESULT ORVtx41::SetActionType(int32_t* pIn, BSTR pType) {
  return com::Guard([&] {
    WithTransaction(pIn,
                    [&](orv::Transaction& t) { orv::SetActionType(t, com::ToCp949(pType)); });
    return S_OK;
  });
}

HRESULT ORVtx41::StartAction(int32_t* pIn) {
  return com::Guard([&] {
    WithTransaction(pIn, [](orv::Transaction& t) { orv::StartAction(t); });
    return S_OK;
  });
}

HRESULT ORVtx41::GetResult(int32_t* pIn, BSTR pName, BSTR* pOut) {
  return com::Guard([&] {
    // Stays empty for an unknown handle, so the caller gets an empty string.
    std::string value;
    WithTransaction(
        pIn, [&](orv::Transaction& t) { value = t.fields.GetNamedResult(com::ToCp949(pName)); });
    return ReturnText(value, pOut);
  });
}

HRESULT ORVtx41::Ack(int32_t* pIn, BSTR* pOut) {
  return com::Guard([&] {
    // Stays 0 for an unknown handle, so anything but an acknowledgement result of 1 answers
    // "ERROR".
    int acknowledged = 0;
    WithTransaction(pIn,
                    [&](orv::Transaction& t) { acknowledged = orv::RunAcknowledgement(t); });
    return ReturnText(acknowledged == 1 ? "SUCCESS" : "ERROR", pOut);
  });
}

HRESULT ORVtx41::GetIpAddr(BSTR* pOut) {
  // Needs no handle, since the host address belongs to no transaction.
  return com::Guard([&] { return ReturnText(orv::GetHostIpAddress(), pOut); });
}
