// Action types: one row per value of the "type" field, holding everything the type decides,
// looked up once when the type is set (SetField, transaction.h) and kept by the transaction.
// No part of the module compares the type text.
//
// A row names, besides its own columns, one part from each concern, defined beside that
// concern's tables: the field check (field_checks.cpp), the header-form request with its plain
// block (request.cpp), the reply items (reply.cpp) and the debug dump (field_dump.cpp). The
// driver hands each step its part; the concerns never see the row. Adding an action type means
// one row here and its parts there.
//
// Rows are constants: a reference to one stays valid for the life of the process.
#pragma once

#include <span>
#include <string_view>

#include "connection.h"
#include "message_form.h"

namespace orv {

// Which steps of the driver run, where it connects, and when a failure after sending is
// followed by a network cancel. Rows name the columns they set (designated initializers, in
// this order): a step a row does not name is not taken.
struct TypeProfile {
  bool makesTid = false;
  bool loadsKeys = false;
  bool encryptsFields = false;
  bool encryptsEscrow = false;
  bool signsRequest = false;
  ConnectionKind connectionKind = ConnectionKind::Standard;
  bool checksReplySignature = false;
  bool decryptsReply = false;
  bool awaitsAck = false;                     // when the result code is "00"
  bool netCancelAfterReceiveFailure = false;
  bool netCancelAfterReplyFailure = false;    // the reply's signature check or decryption failed

  // The request carries data the script sealed elsewhere, not data the module seals.
  bool ForwardsSealedData() const { return !encryptsFields && !encryptsEscrow; }
};

struct FieldCheck;
struct RequestKind;
struct ReplyKind;
struct FieldDump;

struct ActionType {
  std::string_view name;   // lower case, matched without regard to case
  std::string_view label;  // in code page 949; every failure message names it
  TypeProfile profile;
  const FieldCheck* fieldCheck;
  MessageForm form;            // of the request and the reply alike
  const RequestKind* request;  // the header-form request; nullptr for the other forms
  const ReplyKind* reply;      // the header-form reply's own items
  const FieldDump* dump;
  ConnectionKind netCancelKind;
  bool connectFailureNamesPort = false;  // its CONNECT PG FAIL line names the Billing port
};

// The row of a type value (compared without regard to case); nullptr outside the table.
const ActionType* FindActionType(std::string_view type);

// The row a value outside the table runs with: no label of its own, the default profile, no
// field check and no request.
extern const ActionType kUnknownActionType;

// Every row of the table, in table order; kUnknownActionType is not among them.
std::span<const ActionType> ActionTypes();

}  // namespace orv
