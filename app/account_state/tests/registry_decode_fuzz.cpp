// The registry file comes from disk: whatever its bytes, decoding gives a snapshot or nothing, and
// a snapshot writes to text that reads back to itself and writes to the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/account_state/account_registry_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto snapshot = pallimer::decodeRegistry(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!snapshot) return 0;
  const std::string written = pallimer::encodeRegistry(*snapshot);
  const auto again = pallimer::decodeRegistry(written);
  if (!again || !(*again == *snapshot) || pallimer::encodeRegistry(*again) != written) std::abort();
  return 0;
}
