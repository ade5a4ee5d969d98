// How the messages of an action type are laid out: the request, the reply and their dumps
// follow the one form.
#pragma once

namespace orv {

enum class MessageForm {
  Header,    // "Name: value" lines
  OcbQuery,  // "1000:<mid>:<card number>" and its answer "<code>:<card number>:<point>:..."
  Escrow,    // "<length><code><escrow message sealed under a fixed key>" and its answer
};

}  // namespace orv
