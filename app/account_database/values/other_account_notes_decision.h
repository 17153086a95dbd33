// The user's answer when this device's library is another account's database: bring its notes
// into the signed-in account's database, or leave them in a database of their own.
#pragma once

namespace pallimer {

enum class OtherAccountNotesDecision {
  add,
  keepSeparate,
};

}  // namespace pallimer
