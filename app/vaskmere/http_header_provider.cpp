/*
 * Connects a C++ callback to the engine's C hook for request headers. Registration moves the
 * callback into a heap object and gives the engine its address, which comes back as the
 * trampoline's context on each request. The trampoline checks the request record, runs the
 * callback and hands the resulting headers to the engine one at a time. Failures travel back as
 * result codes, while a refused registration is thrown.
 */
#include "app/vaskmere/http_header_provider.h"

#include <string_view>

#include "document/utf8.h"
#include "sqlite3.h"
#include <vaskmere.h>  // the engine's, not the wrapper's header of that name

namespace pallimer {
namespace {

// Holds the registered function; the engine keeps the pointer for the life of the process.
struct HTTPHeaderProviderStorage {
  VaskmereHTTPHeaderProvider provider;
};

constexpr std::uint32_t kRequestRecordSize = 24;
static_assert(sizeof(sqlite3_vaskmere_http_request) == kRequestRecordSize);

// The null test must come first, because a null pointer cannot be read as text.
bool isText(const char* text) { return text != nullptr && document::utf8::isValid(text); }

// A scheme of letters, digits, "+", "-" or "." after a letter, then "://" and a non-empty rest.
bool isUrl(std::string_view url) {
  const std::size_t separator = url.find("://");
  if (separator == 0 || separator == std::string_view::npos || separator + 3 == url.size()) return false;
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(url[0])) return false;
  for (const char c : url.substr(0, separator)) {
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The engine receives headers through c_str(), where a zero byte would silently cut the text
// short.
bool holdsZeroByte(const std::string& text) { return text.find('\0') != std::string::npos; }

int httpHeaderProviderTrampoline(void* context, const sqlite3_vaskmere_http_request* request,
                                 sqlite3_vaskmere_http_headers* headers) {
  if (context == nullptr || request == nullptr || headers == nullptr) return VASKMERE_HTTP_HEADER_PROVIDER_FAILED;
  // The signed cast refuses version 0 and versions with the top bit set. A larger size is
  // accepted, as only the first 24 bytes are needed.
  if (static_cast<std::int32_t>(request->version) <= 0 || request->size < kRequestRecordSize) {
    return VASKMERE_HTTP_HEADER_PROVIDER_FAILED;
  }
  if (!isText(request->method) || !isText(request->url) || !isUrl(request->url)) {
    return VASKMERE_HTTP_HEADER_PROVIDER_FAILED;
  }
  std::vector<VaskmereHTTPHeader> provided;
  // No exception may unwind into the engine's C frames, so whatever the callback throws becomes a
  // failure code.
  try {
    provided = static_cast<HTTPHeaderProviderStorage*>(context)->provider({request->method, request->url});
  } catch (...) {
    return VASKMERE_HTTP_HEADER_PROVIDER_FAILED;
  }
  // Headers before a bad one have already been handed over when the failure is returned. An empty
  // list succeeds without setting a header.
  for (const VaskmereHTTPHeader& header : provided) {
    if (holdsZeroByte(header.name) || holdsZeroByte(header.value)) return VASKMERE_HTTP_HEADER_PROVIDER_FAILED;
    const int rc = sqlite3_vaskmere_http_header_set(headers, header.name.c_str(), header.value.c_str());
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

VaskmereHTTPHeaderProviderRegistrationError::VaskmereHTTPHeaderProviderRegistrationError(std::int32_t code)
    : code_(code), text_("VaskMere HTTP header-provider registration failed (SQLite " + std::to_string(code) + ")") {}

void registerVaskmereHTTPHeaderProvider(VaskmereHTTPHeaderProvider provider) {
  auto* storage = new HTTPHeaderProviderStorage{std::move(provider)};
  const int rc = sqlite3_vaskmere_http_header_provider_register(httpHeaderProviderTrampoline, storage);
  // Only a refusal frees the storage. After success the engine still holds the pointer, and
  // deleting it would leave the trampoline with a dangling context.
  if (rc != SQLITE_OK) {
    delete storage;
    throw VaskmereHTTPHeaderProviderRegistrationError(rc);
  }
}

}  // namespace pallimer
