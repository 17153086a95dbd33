/*
 * Maps each bootstrap source to its wire text; a value outside the enumerators falls back to
 * "empty_database".
 */
#include "app/account_sync/bootstrap_source.h"

namespace pallimer {

std::string_view bootstrapSourceWireValue(BootstrapSource source) {
  switch (source) {
    case BootstrapSource::emptyDatabase: return "empty_database";
    case BootstrapSource::anonymousLocalDatabase: return "anonymous_local_database";
  }
  return "empty_database";
}

}  // namespace pallimer
