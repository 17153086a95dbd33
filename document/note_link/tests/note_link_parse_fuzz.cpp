// Any text as a link handed over by another application: parsing never fails loudly, and whatever it
// accepts is exactly the URL of the link it gives back, up to letter case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <strings.h>

#include "document/note_link/note_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = document::NoteLink::parse(text);
  if (parsed && strcasecmp(parsed->url().c_str(), text.c_str()) != 0) std::abort();
  return 0;
}
