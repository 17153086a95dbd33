// Client credentials: Ed25519 key pairs kept as JSON Web Key files in a credentials folder, each
// named by a key id derived from its public key, and the short-lived bearer tokens they sign for an
// HTTPS remote. Functions returning int give 0 for success and 1 for failure; texts come from the
// SQL engine's allocator and belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kCredsSeedSize = 32;
inline constexpr size_t kCredsKeySize = 32;
inline constexpr size_t kCredsKidLength = 45;
inline constexpr int64_t kCredsTokenLifetime = 30;

// One credential; wiped before it is freed.
struct VaskmereCreds {
  uint8_t seed[kCredsSeedSize];
  uint8_t publicKey[kCredsKeySize];
};

// A credential from 32 bytes of OpenSSL's generator, or from a given seed.
int vaskmereCredsGenerate(VaskmereCreds** creds);
int vaskmereCredsFromSeed(const uint8_t* seed, VaskmereCreds** creds);
void vaskmereCredsFree(VaskmereCreds* creds);

// SHA-512/224 of the public key in lower-case base32hex: 45 characters.
char* vaskmereCredsKid(const VaskmereCreds* creds);
bool vaskmereCredsKidIsValid(const char* text);

// The public key in the key id's alphabet (52 characters), as printed for registration.
char* vaskmereCredsPublicKeyText(const VaskmereCreds* creds);

// A token for the audience signed at `now` (seconds since the epoch), valid for 30 seconds.
int vaskmereCredsBearerTokenAt(const VaskmereCreds* creds, const char* audience, int64_t now, char** token);

char* vaskmereCredsToJwk(const VaskmereCreds* creds);
char* vaskmereCredsToPublicJwk(const VaskmereCreds* creds);
// Only "d" (the seed) is read.
int vaskmereCredsFromJwk(const char* json, VaskmereCreds** creds);

// base64url with "=" padding, or without it.
char* vaskmereBase64UrlEncode(const uint8_t* bytes, size_t length);
char* b64urlRaw(const uint8_t* bytes, size_t length);
int vaskmereBase64UrlDecode(const char* text, uint8_t** bytes, size_t* length);
void vaskmereSha512_224(const uint8_t* bytes, size_t length, uint8_t out[28]);

// VASKMERE_CREDS_DIR, else $HOME/.vaskmere/creds, else null.
char* vaskmereCredsDir();
// "<folder>/<kid>.jwk", or null for an invalid key id.
char* credsFilePath(const char* folder, const char* kid);
// Writes the private form (creating or truncating) or the public form (a new file only), mode 0600.
// A null folder is the default one.
int credsSaveJwk(const VaskmereCreds* creds, const char* folder, bool publicForm);
int vaskmereCredsLoad(const char* folder, const char* kid, VaskmereCreds** creds);
// The folder's one credential; none or several: 1.
int vaskmereCredsLoadDefault(const char* folder, VaskmereCreds** creds);
int vaskmereCredsList(const char* folder, char*** kids, int* count);
void vaskmereCredsFreeList(char** kids, int count);
int vaskmereCredsRemove(const char* folder, const char* kid);

// The credential and audience an "https" remote on `host` signs its requests with; both null when it
// has none (the remote then sends no token of the engine's own).
void credsResolveForHost(const char* host, VaskmereCreds** creds, char** audience);
