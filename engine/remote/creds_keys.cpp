// Key material, key ids, encodings, JSON Web Keys and tokens of the client credentials.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "remote/creds.h"
#include "remote/creds_service.h"
#include "sqlite3.h"

namespace {

constexpr const char* kBase64UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr const char* kBase32HexAlphabet = "0123456789abcdefghijklmnopqrstuv";
constexpr size_t kKidHashSize = 28;
constexpr size_t kSignatureSize = 64;
constexpr const char* kTokenVersion = "2023.01";

// Wipes a std::string's bytes before it goes (it may hold a seed).
void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

std::string base64Url(const uint8_t* bytes, size_t length, bool padded) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (i + 1 < length ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (i + 2 < length ? uint32_t{bytes[i + 2]} : 0);
    // Characters that carry data in this group. A tail of one byte needs two and a tail of two
    // needs three: for 32 bytes the last group starts at 30, has two bytes left and gets three
    // characters and, if padded, one "=".
    const size_t present = length - i >= 3 ? 4 : length - i + 1;
    for (size_t k = 0; k < 4; ++k) {
      if (k < present) {
        out.push_back(kBase64UrlAlphabet[(group >> (18 - 6 * k)) & 63]);
      } else if (padded) {
        out.push_back('=');
      }
    }
  }
  return out;
}

// Most significant bit first, the last character filled up with zero bits, no padding.
std::string base32Hex(const uint8_t* bytes, size_t length) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < length; ++i) {
    // Bits already written out stay in the buffer until later shifts push them off its top. Only
    // the lowest `bits` count, at most 4 + 8 = 12 of them, and the mask below keeps older ones
    // out.
    buffer = (buffer << 8) | bytes[i];
    bits += 8;
    while (bits >= 5) {
      out.push_back(kBase32HexAlphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // A 28-byte hash is 224 bits, so 44 characters leave 4 bits and a 45th is needed. A 32-byte key
  // leaves 1 bit after 51 characters and makes 52.
  if (bits > 0) out.push_back(kBase32HexAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

// Value 0 to 31, or -1 for a character outside the lower-case alphabet. strchr also finds the
// terminator, so a zero character has to be ruled out by itself.
int base32Value(char c) {
  const char* at = std::strchr(kBase32HexAlphabet, c);
  return c != '\0' && at != nullptr ? int(at - kBase32HexAlphabet) : -1;
}

EVP_PKEY* privateKeyOf(const VaskmereCreds* creds) {
  return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, creds->seed, kCredsSeedSize);
}

// Ed25519 hashes the message itself, so the init call gets no digest and the whole input goes
// through the one-shot EVP_DigestSign. `length` holds the buffer's room on the way in and the
// signature's size on the way out.
bool sign(const VaskmereCreds* creds, const std::string& input, uint8_t signature[kSignatureSize]) {
  EVP_PKEY* key = privateKeyOf(creds);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = kSignatureSize;
  const bool signedOk =
      key != nullptr && context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size()) ==
          1 &&
      length == kSignatureSize;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return signedOk;
}

void skipSpace(const char*& at) {
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
}

// Past a JSON string starting at its opening quote; false when it does not end.
bool skipString(const char*& at) {
  for (++at; *at != '\0'; ++at) {
    if (*at == '\\') {
      // An escape is taken as a pair, so \" does not close the string. A backslash right before
      // the terminator returns here, or the loop would step past the end of the text.
      if (*++at == '\0') return false;
    } else if (*at == '"') {
      ++at;
      return true;
    }
  }
  return false;
}

// Past one value of another member: strings, nested objects and arrays by bracket counting, other
// values up to "," or a closing bracket.
bool skipValue(const char*& at) {
  if (*at == '"') return skipString(at);
  if (*at == '{' || *at == '[') {
    int depth = 0;
    while (*at != '\0') {
      // Strings are passed whole so that a bracket inside one is not counted; skipString has
      // already moved `at`, hence the continue.
      if (*at == '"') {
        if (!skipString(at)) return false;
        continue;
      }
      if (*at == '{' || *at == '[') ++depth;
      if (*at == '}' || *at == ']') --depth;
      ++at;
      if (depth == 0) return true;
    }
    return false;
  }
  while (*at != '\0' && *at != ',' && *at != '}' && *at != ']') ++at;
  return true;
}

// The string value of a top-level member, every backslash dropped; false when there is none or the
// object is malformed.
bool memberString(const char* json, const char* name, std::string* value) {
  // Walks the members in order and returns at the first match, so a repeated name yields its first
  // value and the text after it is not looked at.
  const char* at = json;
  skipSpace(at);
  if (*at != '{') return false;
  ++at;
  const size_t nameLength = std::strlen(name);
  for (;;) {
    skipSpace(at);
    if (*at != '"') return false;
    const char* keyStart = at + 1;
    if (!skipString(at)) return false;
    const bool matches = size_t(at - 1 - keyStart) == nameLength && std::memcmp(keyStart, name, nameLength) == 0;
    skipSpace(at);
    if (*at != ':') return false;
    ++at;
    skipSpace(at);
    if (matches) {
      if (*at != '"') return false;
      const char* start = at;
      if (!skipString(at)) return false;
      for (const char* c = start + 1; c < at - 1; ++c) {
        // Takes the character after the backslash as it is: \/ gives / and \n gives the letter n.
        // skipString took the same pairs, so the step cannot land on the closing quote.
        if (*c == '\\') ++c;
        value->push_back(*c);
      }
      return true;
    }
    if (!skipValue(at)) return false;
    skipSpace(at);
    // A closing brace here ends the object without the member, which counts as not found.
    if (*at != ',') return false;
    ++at;
  }
}

std::string jwk(const VaskmereCreds* creds, bool withSeed) {
  std::string text = R"({"kty":"OKP","crv":"Ed25519","x":")" + base64Url(creds->publicKey, kCredsKeySize, true) + "\"";
  if (withSeed) text += R"(,"d":")" + base64Url(creds->seed, kCredsSeedSize, true) + "\"";
  return text + "}";
}

}  // namespace

int vaskmereCredsGenerate(VaskmereCreds** creds) {
  uint8_t seed[kCredsSeedSize];
  if (RAND_bytes(seed, sizeof(seed)) != 1) return 1;
  const int rc = vaskmereCredsFromSeed(seed, creds);
  OPENSSL_cleanse(seed, sizeof(seed));
  return rc;
}

// The seed is all that is needed: the public key is computed from it, so the two match. *creds is
// null on each failure, and what is returned has to go through vaskmereCredsFree.
int vaskmereCredsFromSeed(const uint8_t* seed, VaskmereCreds** creds) {
  *creds = nullptr;
  if (seed == nullptr) return 1;
  auto* made = static_cast<VaskmereCreds*>(sqlite3_malloc(sizeof(VaskmereCreds)));
  if (made == nullptr) return 1;
  std::memcpy(made->seed, seed, kCredsSeedSize);
  EVP_PKEY* key = privateKeyOf(made);
  size_t length = kCredsKeySize;
  const bool derived =
      key != nullptr && EVP_PKEY_get_raw_public_key(key, made->publicKey, &length) == 1 && length == kCredsKeySize;
  EVP_PKEY_free(key);
  if (!derived) {
    // The seed is already in the struct, so it goes through the wiping free.
    vaskmereCredsFree(made);
    return 1;
  }
  *creds = made;
  return 0;
}

void vaskmereCredsFree(VaskmereCreds* creds) {
  if (creds == nullptr) return;
  OPENSSL_cleanse(creds, sizeof(*creds));
  sqlite3_free(creds);
}

void vaskmereSha512_224(const uint8_t* bytes, size_t length, uint8_t out[28]) {
  unsigned int written = 0;
  EVP_Digest(bytes, length, out, &written, EVP_sha512_224(), nullptr);
}

// The id depends on the public key alone, so the same key gives the same id. The caller releases
// it with sqlite3_free.
char* vaskmereCredsKid(const VaskmereCreds* creds) {
  if (creds == nullptr) return nullptr;
  uint8_t hash[kKidHashSize];
  vaskmereSha512_224(creds->publicKey, kCredsKeySize, hash);
  return sqlite3_mprintf("%s", base32Hex(hash, sizeof(hash)).c_str());
}

bool vaskmereCredsKidIsValid(const char* text) {
  if (text == nullptr || std::strlen(text) != kCredsKidLength) return false;
  for (size_t i = 0; i < kCredsKidLength; ++i) {
    if (base32Value(text[i]) < 0) return false;
  }
  // The last character carries 4 bits and a zero bit.
  return base32Value(text[kCredsKidLength - 1]) % 2 == 0;
}

char* vaskmereCredsPublicKeyText(const VaskmereCreds* creds) {
  return sqlite3_mprintf("%s", base32Hex(creds->publicKey, kCredsKeySize).c_str());
}

char* vaskmereBase64UrlEncode(const uint8_t* bytes, size_t length) {
  return sqlite3_mprintf("%s", base64Url(bytes, length, true).c_str());
}

char* b64urlRaw(const uint8_t* bytes, size_t length) {
  return sqlite3_mprintf("%s", base64Url(bytes, length, false).c_str());
}

int vaskmereBase64UrlDecode(const char* text, uint8_t** bytes, size_t* length) {
  *bytes = nullptr;
  *length = 0;
  if (text == nullptr) return 1;
  const size_t textLength = std::strlen(text);
  // A single character left over holds six bits, less than a byte, so no encoding has this length.
  if (textLength % 4 == 1) return 1;
  // Room for the longest result: 43 characters give 43 / 4 * 3 + 3 = 33 for 32 bytes. Empty text
  // still allocates, so it succeeds with a length of zero.
  auto* out = static_cast<uint8_t*>(sqlite3_malloc64(textLength / 4 * 3 + 3));
  if (out == nullptr) return 1;
  uint32_t buffer = 0;
  int bits = 0;
  size_t written = 0;
  for (size_t i = 0; i < textLength && text[i] != '='; ++i) {
    const char* at = std::strchr(kBase64UrlAlphabet, text[i]);
    if (at == nullptr) {
      OPENSSL_cleanse(out, written);
      sqlite3_free(out);
      return 1;
    }
    buffer = (buffer << 6) | uint32_t(at - kBase64UrlAlphabet);
    bits += 6;
    // At most 6 bits wait before a character adds 6, so one byte per character is enough. After 43
    // characters 258 bits have made 32 bytes, and the last 2 bits are dropped.
    if (bits >= 8) {
      out[written++] = uint8_t(buffer >> (bits - 8));
      bits -= 8;
    }
  }
  OPENSSL_cleanse(&buffer, sizeof(buffer));
  *bytes = out;
  *length = written;
  return 0;
}

int vaskmereCredsBearerTokenAt(const VaskmereCreds* creds, const char* audience, int64_t now, char** token) {
  *token = nullptr;
  if (creds == nullptr || audience == nullptr || audience[0] == '\0') return 1;
  char* kid = vaskmereCredsKid(creds);
  if (kid == nullptr) return 1;
  const std::string header =
      std::string(R"({"alg":"EdDSA","kid":")") + kid + R"(","vask_token_version":")" + kTokenVersion + "\"}";
  const std::string claims = std::string(R"({"iss":")") + kCredsIssuer + R"(","sub":"vaskClientCredentials/)" + kid +
                             R"(","aud":[")" + audience + R"("],"iat":)" + std::to_string(now) +
                             ",\"exp\":" + std::to_string(now + kCredsTokenLifetime) + "}";
  sqlite3_free(kid);
  // The signature covers this exact encoded text, so the same string is reused in the token. The
  // 64-byte signature adds 86 characters.
  const std::string input = base64Url(reinterpret_cast<const uint8_t*>(header.data()), header.size(), false) + "." +
                            base64Url(reinterpret_cast<const uint8_t*>(claims.data()), claims.size(), false);
  uint8_t signature[kSignatureSize];
  if (!sign(creds, input, signature)) return 1;
  *token = sqlite3_mprintf("%s", (input + "." + base64Url(signature, sizeof(signature), false)).c_str());
  return *token != nullptr ? 0 : 1;
}

char* vaskmereCredsToJwk(const VaskmereCreds* creds) {
  if (creds == nullptr) return nullptr;
  std::string text = jwk(creds, true);
  char* out = sqlite3_mprintf("%s", text.c_str());
  // The returned copy holds the seed too and is the caller's to wipe and free.
  wipe(text);
  return out;
}

char* vaskmereCredsToPublicJwk(const VaskmereCreds* creds) {
  return creds != nullptr ? sqlite3_mprintf("%s", jwk(creds, false).c_str()) : nullptr;
}

// Only "d" is read from the key; the public key comes from the seed and not from "x".
int vaskmereCredsFromJwk(const char* json, VaskmereCreds** creds) {
  *creds = nullptr;
  std::string d;
  if (json == nullptr || !memberString(json, "d", &d)) return wipe(d), 1;
  uint8_t* seed = nullptr;
  size_t length = 0;
  // A failed decode leaves the seed null and the length 0, so the clean-up below serves both
  // outcomes.
  int rc = vaskmereBase64UrlDecode(d.c_str(), &seed, &length);
  wipe(d);
  if (rc == 0) rc = length == kCredsSeedSize ? vaskmereCredsFromSeed(seed, creds) : 1;
  if (seed != nullptr) OPENSSL_cleanse(seed, length);
  sqlite3_free(seed);
  return rc;
}
