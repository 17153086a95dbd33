/*
 * Collects the extra request headers that the application's provider supplies, checks them and
 * renders them as header text. For each request, vaskmereHttpHeadersFromProvider freezes the
 * provider slot and hands an empty list to the provider, which fills it through
 * sqlite3_vaskmere_http_header_set; the list can then be searched, serialized and destroyed. The
 * first failure stays in the list's code, so a provider that ignores a return value still fails
 * the request. The provider slot is the only state shared between requests, and a mutex guards it.
 */
#include "remote/http_headers.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <cstring>
#include <mutex>

#include "remote/remote_capture.h"

namespace {

// Names the HTTP exchange writes itself or that change its framing.
constexpr const char* kReservedNames[] = {
    "Host",
    "Content-Length",
    "Transfer-Encoding",
    "Connection",
    "Content-Type",
    "Expect",
    "Upgrade",
    "Trailer",
    "TE",
    "Keep-Alive",
    "Proxy-Connection",
    "Proxy-Authorization",
    "Proxy-Authenticate",
};

// The process's one provider: installed at most once and frozen by the first request, whether or
// not one was installed by then.
std::mutex providerMutex;
// Provider, context and flag are touched only under providerMutex, so a request sees a provider
// together with its own context.
sqlite3_vaskmere_http_header_provider installedProvider = nullptr;
void* installedContext = nullptr;
bool providerFrozen = false;

bool isTokenByte(unsigned char byte) {
  if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) return true;
  // Zero is ruled out first because strchr would match it against the string's own terminator.
  return byte != '\0' && std::strchr("!#$%&'*+-.^_`|~", byte) != nullptr;
}

bool isReserved(const char* name) {
  for (const char* reserved : kReservedNames) {
    if (strcasecmp(name, reserved) == 0) return true;
  }
  return false;
}

int fail(sqlite3_vaskmere_http_headers* headers, int code) {
  headers->code = code;
  return code;
}

// Checks the name and value; SQLITE_OK with their lengths, else the failure's code.
int checkHeader(const char* name, const char* value, size_t* nameLength, size_t* valueLength) {
  if (value == nullptr || name == nullptr || name[0] == '\0') return VASKMERE_HTTP_HEADER_INVALID;
  size_t length = 0;
  for (; name[length] != '\0'; ++length) {
    if (!isTokenByte(static_cast<unsigned char>(name[length]))) return VASKMERE_HTTP_HEADER_INVALID;
    // A name of 8188 bytes still passes, but only an empty value fits beside it.
    if (length + 1 > size_t{kHttpHeaderMaxLength}) return VASKMERE_HTTP_HEADER_LIMIT;
  }
  // The value is read no further than the longest one that could still fit beside the name.
  const size_t scanLimit = size_t{kHttpHeaderMaxLength} + 1 - length;
  size_t valueAt = 0;
  for (; valueAt < scanLimit && value[valueAt] != '\0'; ++valueAt) {
    const auto byte = static_cast<unsigned char>(value[valueAt]);
    // Refusing CR and LF keeps a value from ending its line early and starting another header. Tab
    // and bytes from 128 up pass.
    if (byte == 127 || (byte < 32 && byte != '\t')) return VASKMERE_HTTP_HEADER_INVALID;
  }
  // With a 4-byte name the scan stops after at most 8185 value bytes; 4 + 8185 = 8189 is over the
  // limit, so a huge value fails without being read to its end.
  if (length + valueAt > size_t{kHttpHeaderMaxLength}) return VASKMERE_HTTP_HEADER_LIMIT;
  if (isReserved(name)) return VASKMERE_HTTP_HEADER_RESERVED;
  *nameLength = length;
  *valueLength = valueAt;
  return SQLITE_OK;
}

uint32_t kindOfHeaderCode(int code) {
  switch (code) {
    case VASKMERE_HTTP_HEADER_INVALID:
      return kMessageHeaderInvalid;
    case VASKMERE_HTTP_HEADER_RESERVED:
      return kMessageHeaderReserved;
    case VASKMERE_HTTP_HEADER_LIMIT:
      return kMessageHeaderLimit;
    default:
      return kMessageProviderFailed;
  }
}

}  // namespace

sqlite3_vaskmere_http_headers* vaskmereHttpHeadersCreate() {
  auto* headers = static_cast<sqlite3_vaskmere_http_headers*>(sqlite3_malloc(sizeof(sqlite3_vaskmere_http_headers)));
  if (headers != nullptr) std::memset(static_cast<void*>(headers), 0, sizeof(*headers));
  return headers;
}

void vaskmereHttpHeadersDestroy(sqlite3_vaskmere_http_headers* headers) {
  if (headers == nullptr) return;
  for (int i = 0; i < headers->count; ++i) {
    // An application's Authorization value is a secret: leave nothing of it in freed memory.
    HttpHeaderEntry& entry = headers->entries[i];
    // The size counts four separator bytes but the allocation holds two NULs, so size - 2 is the
    // allocated length: "A" with "bc" has size 7 and occupies 5 bytes.
    OPENSSL_cleanse(entry.name, entry.size - 2);
    sqlite3_free(entry.name);
  }
  sqlite3_free(headers);
}

extern "C" int sqlite3_vaskmere_http_header_set(sqlite3_vaskmere_http_headers* headers, const char* name,
                                                const char* value) {
  if (headers == nullptr) return SQLITE_MISUSE;
  if (headers->code != SQLITE_OK) return headers->code;
  size_t nameLength = 0;
  size_t valueLength = 0;
  if (const int rc = checkHeader(name, value, &nameLength, &valueLength); rc != SQLITE_OK) return fail(headers, rc);
  // A name already listed, whatever its case, is replaced in its slot and keeps its place in the
  // order; otherwise slot ends at count, the first free entry.
  int slot = 0;
  while (slot < headers->count && strcasecmp(headers->entries[slot].name, name) != 0) ++slot;
  if (slot == headers->count && headers->count == kHttpHeaderMaxCount) return fail(headers, VASKMERE_HTTP_HEADER_LIMIT);
  const auto size = static_cast<uint32_t>(nameLength + valueLength + 4);
  const uint32_t replaced = slot < headers->count ? headers->entries[slot].size : 0;
  // The replaced entry's bytes are given back first: at total 32760, a 28-byte entry replacing a
  // 20-byte one gives exactly 32768 and fits.
  if (int64_t{headers->total} - replaced + size > kHttpHeadersMaxTotal)
    return fail(headers, VASKMERE_HTTP_HEADER_LIMIT);
  // The new copy is finished before the old entry is wiped, so name or value may point into that
  // entry, and a failed allocation leaves it unchanged.
  auto* text = static_cast<char*>(sqlite3_malloc64(nameLength + valueLength + 2));
  if (text == nullptr) return fail(headers, SQLITE_NOMEM);
  std::memcpy(text, name, nameLength + 1);
  std::memcpy(text + nameLength + 1, value, valueLength);
  text[nameLength + 1 + valueLength] = '\0';
  HttpHeaderEntry& entry = headers->entries[slot];
  if (slot < headers->count) {
    OPENSSL_cleanse(entry.name, entry.size - 2);
    sqlite3_free(entry.name);
  } else {
    ++headers->count;
  }
  entry = HttpHeaderEntry{text, text + nameLength + 1, size};
  headers->total = static_cast<int32_t>(headers->total - replaced + size);
  return SQLITE_OK;
}

extern "C" int sqlite3_vaskmere_http_header_provider_register(sqlite3_vaskmere_http_header_provider provider,
                                                              void* context) {
  if (provider == nullptr) return SQLITE_MISUSE;
  const std::lock_guard<std::mutex> lock(providerMutex);
  if (installedProvider != nullptr || providerFrozen) return SQLITE_MISUSE;
  installedProvider = provider;
  installedContext = context;
  return SQLITE_OK;
}

int vaskmereHttpHeadersSerialize(sqlite3_vaskmere_http_headers* headers, char** text) {
  if (text == nullptr || headers == nullptr) return SQLITE_MISUSE;
  *text = nullptr;
  if (headers->code != SQLITE_OK) return headers->code;
  // The total is the sum of the entries' sizes, each already counting its separators, so the text
  // needs one byte more, for the NUL.
  auto* out = static_cast<char*>(sqlite3_malloc64(size_t(headers->total) + 1));
  if (out == nullptr) return fail(headers, SQLITE_NOMEM);
  char* at = out;
  for (int i = 0; i < headers->count; ++i) {
    const HttpHeaderEntry& entry = headers->entries[i];
    const size_t nameLength = std::strlen(entry.name);
    const size_t valueLength = entry.size - 4 - nameLength;
    std::memcpy(at, entry.name, nameLength);
    std::memcpy(at + nameLength, ": ", 2);
    std::memcpy(at + nameLength + 2, entry.value, valueLength);
    std::memcpy(at + nameLength + 2 + valueLength, "\r\n", 2);
    at += entry.size;
  }
  *at = '\0';
  *text = out;
  return SQLITE_OK;
}

const char* vaskmereHttpHeadersFind(const sqlite3_vaskmere_http_headers* headers, const char* name) {
  for (int i = 0; headers != nullptr && i < headers->count; ++i) {
    // The pointer belongs to the list and dies when that header is set again or the list is
    // destroyed.
    if (strcasecmp(headers->entries[i].name, name) == 0) return headers->entries[i].value;
  }
  return nullptr;
}

int vaskmereHttpHeadersFromProvider(VaskmereRemote* remote, const char* method, const char* url,
                                    sqlite3_vaskmere_http_headers** headers) {
  *headers = nullptr;
  sqlite3_vaskmere_http_header_provider provider = nullptr;
  void* context = nullptr;
  {
    const std::lock_guard<std::mutex> lock(providerMutex);
    providerFrozen = true;
    provider = installedProvider;
    context = installedContext;
  }
  const sqlite3_vaskmere_http_request request{1, sizeof(sqlite3_vaskmere_http_request), method, url};
  sqlite3_vaskmere_http_headers* list = vaskmereHttpHeadersCreate();
  if (list == nullptr) return SQLITE_NOMEM;
  // The provider runs without any engine lock held.
  const int provided = provider != nullptr ? provider(context, &request, list) : SQLITE_OK;
  // A header failure outranks the provider's own result, even a result of 0; any other nonzero
  // result becomes one fixed code and its number is dropped.
  int rc = list->code != SQLITE_OK ? list->code : provided != 0 ? VASKMERE_HTTP_HEADER_PROVIDER_FAILED : SQLITE_OK;
  if (rc == SQLITE_OK) {
    *headers = list;
    return SQLITE_OK;
  }
  vaskmereHttpHeadersDestroy(list);
  // The low byte is the primary SQLite code, so extended memory codes are left out of the capture
  // too.
  if ((rc & 0xff) != SQLITE_NOMEM) {
    vaskmereSyncErrorRemoteCapture(remote, kFailureHeaderProvider, rc, 0, -1, kindOfHeaderCode(rc), nullptr);
  }
  return rc;
}
