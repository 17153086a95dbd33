// Commit and catalog hashes as text: 40 hexadecimal digits, written in lower case and read in
// either case.
#pragma once

#include <cstddef>

#include "chunkstore/hashing/prolly_hash.h"

constexpr size_t kHashTextLength = 2 * kProllyHashSize;

// Writes 40 lower-case digits and a terminating NUL.
void vaskmereHashToHex(const ProllyHash& hash, char (&text)[kHashTextLength + 1]);

// True, with the hash filled, when the text is exactly 40 hexadecimal digits of either case.
bool vaskmereHashFromHex(const char* text, ProllyHash* hash);
