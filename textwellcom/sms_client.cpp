/*
 * Exposes ISMSClient2 to scripts through a dispatch table and forwards each call to the object's
 * CSMSSender. Each method converts its BSTR arguments to code page 949 and lets the sender do the
 * work. It then turns the sender's texts into VT_BSTR [out] VARIANTs and its success into S_OK or
 * S_FALSE. Answer and AnswerOk wrap every body, so an exception becomes S_FALSE with emptied [out]
 * values, or S_OK for the two closing methods.
 */
#include "sms_client.h"

#include <initializer_list>

#include "com/boundary.h"

namespace textwellcom {

namespace {

// Dispatch IDs 1 to 7, each with its parameter names in signature order; Out marks the VARIANT*
// parameters this file writes, including the two phone numbers of SendExcelMessageWithPolling.
const com::Member kMembers[] = {
    com::Method<&ISMSClient2::OpenConnection>(
        1, "OpenConnection", "method OpenConnection",
        {com::In("bstrUserID"), com::In("bstrUserID2"), com::In("bstrPassword")}),
    com::Method<&ISMSClient2::ShutdownConnection>(2, "ShutdownConnection",
                                                  "method ShutdownConnection"),
    com::Method<&ISMSClient2::SendMessage>(
        3, "SendMessage", "method SendMessage",
        {com::In("bstrSendPhone"), com::In("bstrReceivePhone"), com::In("bstrMessage"),
         com::In("bstrReserve"), com::In("lTimeout"), com::Out("lResult")}),
    com::Method<&ISMSClient2::SendMessageWithPolling>(
        4, "SendMessageWithPolling", "method SendMessageWithPolling",
        {com::In("bstrSendPhone"), com::In("bstrReceivePhone"), com::In("bstrMessage"),
         com::In("bstrReserve"), com::In("lTimeout"), com::In("bstrPollingURL"),
         com::Out("lResult")}),
    com::Method<&ISMSClient2::OpenExcel>(5, "OpenExcel", "method OpenExcel",
                                         {com::In("bstrExcelPath")}),
    com::Method<&ISMSClient2::SendExcelMessageWithPolling>(
        6, "SendExcelMessageWithPolling", "method SendExcelMessageWithPolling",
        {com::Out("vSendPhone"), com::Out("vReceivePhone"), com::In("bstrMessage"),
         com::In("bstrReserve"), com::In("lTimeout"), com::In("bstrPollingURL"),
         com::Out("lResult")}),
    com::Method<&ISMSClient2::CloseExcel>(7, "CloseExcel", "method CloseExcel"),
};

// Sets an [out] VARIANT to an empty VT_BSTR; also the answer after an exception, so it
// throws nothing.
void SetEmpty(VARIANT* out) noexcept {
  if (!out) return;
  // Frees whatever the caller left in the VARIANT before it is overwritten.
  VariantClear(out);
  out->vt = VT_BSTR;
  out->bstrVal = SysAllocString(u"");
}

// Sets an [out] VARIANT to the text as VT_BSTR; an empty text gives an empty BSTR.
void SetText(VARIANT* out, const std::string& text) {
  if (!out) return;
  com::Variant value(com::Bstr::FromCp949(text));
  // A null BSTR from the conversion would give a VT_BSTR with no string, so the empty string is
  // set instead.
  if (value.bstrVal == nullptr) return SetEmpty(out);
  value.MoveTo(out);
}

// An empty message identifier means the sender failed: "" gives S_FALSE, and any identifier such
// as "123" gives S_OK.
HRESULT Outcome(const std::string& messageId) { return messageId.empty() ? S_FALSE : S_OK; }

// Runs a method body; an exception answers S_FALSE, with every [out] text in `outs` empty.
template <class Body>
HRESULT Answer(Body&& body, std::initializer_list<VARIANT*> outs = {}) {
  // Guard runs the body and calls the handler only on an exception; the handler empties every
  // listed [out] VARIANT, so one already set before the throw, such as vSendPhone, is not left
  // holding a partial answer.
  return com::Guard(body, [&](HRESULT) {
    for (VARIANT* out : outs) SetEmpty(out);
    return S_FALSE;
  });
}

// For the methods that have no failure to report: the connection or workbook is gone either way.
template <class Body>
HRESULT AnswerOk(Body&& body) {
  // Any exception from Disconnect or CloseExcel is swallowed and reported as S_OK.
  return com::Guard(body, [](HRESULT) { return S_OK; });
}

}  // namespace

const com::DispatchTable SMSClient2::kDispatch{ISMSClient2::kIid, "ISMSClient2",
                                               "ISMSClient Interface", kMembers};

HRESULT SMSClient2::OpenConnection(BSTR bstrUserID, BSTR bstrUserID2, BSTR bstrPassword) {
  return Answer([&] {
    // bstrUserID2 is passed on but the sender only stores it; the result is whether the SMS
    // database opened.
    return sender_.Connect(com::ToCp949(bstrUserID), com::ToCp949(bstrUserID2),
                           com::ToCp949(bstrPassword))
               ? S_OK
               : S_FALSE;
  });
}

HRESULT SMSClient2::ShutdownConnection() {
  return AnswerOk([&] {
    sender_.Disconnect();
    return S_OK;
  });
}

HRESULT SMSClient2::SendMessage(BSTR bstrSendPhone, BSTR bstrReceivePhone, BSTR bstrMessage,
                                BSTR bstrReserve, int32_t lTimeout, VARIANT* lResult) {
  return Answer(
      [&] {
        // The sender parses the reserve text (12 characters as YYYYMMDDhhmm, otherwise the current
        // time); lTimeout goes through unchanged.
        const std::string messageId = sender_.SendMessage(
            com::ToCp949(bstrSendPhone), com::ToCp949(bstrReceivePhone),
            com::ToCp949(bstrMessage), com::ToCp949(bstrReserve), lTimeout);
        // lResult is set before the HRESULT is chosen, so a failed send still leaves an empty
        // VT_BSTR in it.
        SetText(lResult, messageId);
        return Outcome(messageId);
      },
      {lResult});
}

HRESULT SMSClient2::SendMessageWithPolling(BSTR bstrSendPhone, BSTR bstrReceivePhone,
                                           BSTR bstrMessage, BSTR bstrReserve, int32_t lTimeout,
                                           BSTR bstrPollingURL, VARIANT* lResult) {
  return Answer(
      [&] {
        // Same as SendMessage but through the polling procedure, which also receives the polling
        // URL.
        const std::string messageId = sender_.SendMessageWithPolling(
            com::ToCp949(bstrSendPhone), com::ToCp949(bstrReceivePhone),
            com::ToCp949(bstrMessage), com::ToCp949(bstrReserve), lTimeout,
            com::ToCp949(bstrPollingURL));
        SetText(lResult, messageId);
        return Outcome(messageId);
      },
      {lResult});
}

HRESULT SMSClient2::OpenExcel(BSTR bstrExcelPath) {
  // S_FALSE both for an empty path, which the sender reports on standard error, and for a workbook
  // or sheet that could not be opened.
  return Answer([&] { return sender_.OpenExcel(com::ToCp949(bstrExcelPath)) ? S_OK : S_FALSE; });
}

HRESULT SMSClient2::SendExcelMessageWithPolling(VARIANT* vSendPhone, VARIANT* vReceivePhone,
                                                BSTR bstrMessage, BSTR bstrReserve,
                                                int32_t lTimeout, BSTR bstrPollingURL,
                                                VARIANT* lResult) {
  return Answer(
      [&] {
        // The incoming phone VARIANTs are not read; these locals receive the current row's numbers
        // from the sender.
        std::string sendPhone;
        std::string receivePhone;
        const std::string messageId = sender_.SendExcelMessageWithPolling(
            sendPhone, receivePhone, com::ToCp949(bstrMessage),
            com::ToCp949(bstrReserve), lTimeout, com::ToCp949(bstrPollingURL));
        // All three are set whatever the outcome: for a row without a receiver, vSendPhone can
        // hold the row's sender while vReceivePhone and lResult are empty.
        SetText(vSendPhone, sendPhone);
        SetText(vReceivePhone, receivePhone);
        SetText(lResult, messageId);
        return Outcome(messageId);
      },
      {vSendPhone, vReceivePhone, lResult});
}

HRESULT SMSClient2::CloseExcel() {
  return AnswerOk([&] {
    sender_.CloseExcel();
    return S_OK;
  });
}

}  // namespace textwellcom
