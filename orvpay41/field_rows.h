// The field rows: one row per field of a transaction, declaring once every name under which
// its value is written by a script, read back, sent, answered or dumped, the limits SetField
// applies, the code its absence gives when a type requires it, and how the log may show it.
// The name tables (fields.cpp), the checks (field_checks.cpp), the dumps (field_dump.cpp) and
// redaction (redaction.cpp) read these rows; the request forms (request.cpp) place the members
// the rows declare. Adding a field is adding its row; a secret shows masked wherever it goes.
//
// Rows are constants: a reference to one stays valid for the life of the process.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "fields.h"

namespace orv {

// How a log dump shows a value (redaction.h).
enum class Secrecy {
  Clear,       // as it is
  Sealed,      // as it is: Base64 sealed for the gateway, which a script may forward
  Secret,      // masked whole
  CardNumber,  // the first 6 and the last 4 digits at most
  ItemList,    // name=value items joined by "&", each shown as its own name decides
};

// Names compared without regard to case; unused places stay empty.
using FieldNames = std::array<std::string_view, 3>;

struct FieldRow {
  FieldMember member;
  Secrecy secrecy = Secrecy::Clear;
  std::string_view setName = {};  // SetField's name; none: a run writes it and the next empties it
  size_t limit = 0;               // bytes SetField keeps; 0: all
  bool lineBreaksToSpaces = false;
  int missingCode = 0;            // the field check's code when a type requires it and it is empty
  FieldNames resultNames = {};    // GetResult's names, lower case
  FieldNames items = {};          // the other names: message items, list items, dump labels
};

// Every row, in the order SetField and GetResult compare names.
std::span<const FieldRow> FieldRows();

// The row of `member`; a member without a row gets a row of its own that declares nothing
// and is secret.
const FieldRow& RowOf(FieldMember member);

// The first row that declares `name` as its SetField or GetResult name, item, list item or
// dump label; nullptr when none does.
const FieldRow* FindRow(std::string_view name);

// The secrecy of FindRow(name); Clear for the items a message writes of itself, which carry
// no field (its head, Ack and Tail); Secret for every other name.
Secrecy SecrecyOf(std::string_view name);

}  // namespace orv
