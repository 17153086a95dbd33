// Sort keys: byte strings whose memcmp order is the SQL engine's order of index records.
//
// Every index, and every table without rowid, is a prolly tree ordered by plain byte comparison
// (memcmp over the common length, a proper prefix first). A sort key encodes the leading fields of
// an SQL record under the index's KeyInfo so that this byte order equals sqlite3VdbeRecordCompare's
// order of the encoded fields: NULL < numbers < text < blob, numbers by value across INTEGER and
// REAL, text under its collation, each field ascending or descending.
//
// Format. A key is the concatenation of encoded fields, in record order, with no header, count or
// final terminator. Every encoded field is a tag byte and a body, and no encoded field is a proper
// prefix of another one, so fields delimit themselves and the key of a record's first n fields is
// a byte prefix of the key of all its fields (and two keys concatenate into a key).
//
//   value                     tag ASC  tag DESC  body
//   NULL (serial types 10,11) 0x05     0xFA      none                                  1 byte
//   INTEGER or REAL, exact    0x15     0xEA      8-byte sortable double D, then 0x00  10 bytes
//   INTEGER, not exact        0x15     0xEA      D, 0x80, 8 bytes of i XOR 2^63       18 bytes
//   TEXT                      0x35     0xCA      escaped bytes after collation, 00 00
//   BLOB                      0x45     0xBA      escaped bytes, 00 00
//
// Sortable double: the IEEE bits most significant byte first; a set sign bit inverts all 8 bytes,
// otherwise the sign bit is set. REAL -0.0 is written as +0.0.
//
// Numbers: an INTEGER i is exact when (double)i converts back to i; an exact INTEGER and every REAL
// are written as their double. A larger INTEGER is written with D, the greatest double below i,
// followed by the marker 0x80 and i itself, so it sorts after D and before the next double, and
// integers sharing D sort by value. The byte after an exact number's double (0x00) sorts below the
// marker, so an exact number sorts before an inexact integer with the same D whatever fields
// follow: without it, (2^53, x DESC) would sort after (2^53 + 1, y DESC), the descending tag of x
// comparing above the marker.
//
// Text and blobs: under NOCASE the bytes 'A'..'Z' are written OR 0x20; under RTRIM trailing 0x20
// bytes are dropped; other collations name no transformation (only BINARY, NOCASE and RTRIM are
// allowed on versioned indexes). Each 0x00 byte is written as 00 01, and 00 00 ends the body.
// Folding and trimming lose information: such keys cannot give back their text. One order is not
// kept: SQLite's NOCASE stops comparing at a zero byte both texts share (then the longer text is
// greater), while keys go on comparing the bytes after it.
//
// Descending fields are written ascending and then every byte of the field is inverted (XOR 0xFF):
// the terminator reads FF FF, an escaped zero FF FE, an exact number's last byte 0xFF and the
// marker 0x7F. Fields at or beyond the KeyInfo's field count are ascending with plain bytes.
//
// Buffers: routines named ...Buffer fill a buffer that the caller owns (see
// record/caller_buffer.h); key buffers grow to at least 64 bytes. A field limit of 0 or less means
// all fields. SQLITE_NOTFOUND from a shortcut means "take the general path", not an error.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct KeyInfo;
struct UnpackedRecord;
struct sqlite3_value;

// Encodes the first `fieldLimit` fields of a record (all when fieldLimit < 1). With output null,
// returns the key's length; otherwise writes it and returns the bytes written. 0 for a header with
// no field; -1 for a malformed record; -2 when the key would exceed 2147483647 bytes.
int sortKeyEncode(const void* record, int recordLength, unsigned char* output, int fieldLimit,
                  const struct KeyInfo* keyInfo);

// The same over values: the first min(fieldLimit, count) values (all when fieldLimit < 1). 0 for
// no values; -1 for an unreadable value (negative length, missing bytes, a zero-filled blob that
// cannot be expanded); -2 too long; -3 for a value without a type. Zero-filled blobs are expanded
// in place (the caller's value changes).
int sortKeyEncodeMemArray(struct sqlite3_value* values, int count, int fieldLimit, const struct KeyInfo* keyInfo,
                          unsigned char* output);

// SQLITE_OK, SQLITE_NOMEM, SQLITE_CORRUPT (malformed record), SQLITE_TOOBIG.
int sortKeyFromRecordPrefixCollBuffer(const void* record, int recordLength, int fieldLimit,
                                      const struct KeyInfo* keyInfo, unsigned char** buffer, int* capacity,
                                      int* keyLength);

// SQLITE_OK; SQLITE_NOTFOUND for no values or a value without a type (serialize the values and use
// the record encoder instead); SQLITE_NOMEM, SQLITE_CORRUPT, SQLITE_TOOBIG.
int sortKeyFromMemPrefixCollBuffer(struct sqlite3_value* values, int count, int fieldLimit,
                                   const struct KeyInfo* keyInfo, unsigned char** buffer, int* capacity,
                                   int* keyLength);

// The key of an unpacked record whose first `fieldCount` values are all integers, ascending with
// no collation. SQLITE_OK or SQLITE_NOMEM.
int sortKeyFromUnpackedIntRecordBuffer(const struct UnpackedRecord* unpacked, int fieldCount, unsigned char** buffer,
                                       int* capacity, int* keyLength);

// The bound key of a range count or an index comparison: the unpacked record's values under the
// cursor's KeyInfo, as a prefix when they are fewer than its fields. Results as
// sortKeyFromRecordPrefixCollBuffer.
int sortKeyFromUnpackedForCount(const struct KeyInfo* cursorKeyInfo, struct UnpackedRecord* unpacked,
                                unsigned char** buffer, int* capacity, int* keyLength);

#define SORT_KEY_INT_RECORD_LOCAL_BYTES 128

// The key of a short integer-only record, written into SORT_KEY_INT_RECORD_LOCAL_BYTES bytes of the
// caller's. SQLITE_OK; SQLITE_NOTFOUND when the record is not such a key (a non-integer field, a
// descending field, a field at or beyond the KeyInfo's field count, no fields, too many);
// SQLITE_CORRUPT for a malformed record.
int sortKeyFromIntRecordLocal(const struct KeyInfo* cursorKeyInfo, const void* record, int recordLength,
                              int fieldLimit, unsigned char* output, int* keyLength);

// True when any field of the KeyInfo has a collation named NOCASE or RTRIM (ASCII case ignored).
int keyInfoHasLossyCollation(const struct KeyInfo* keyInfo);

// True when one of the first fields (all when fieldLimit < 1) is a REAL, which the key would give
// back as an INTEGER when integral (and -0.0 as 0). False for a null, empty or malformed record.
int sortKeyRecordNeedsPayload(const void* record, int recordLength, int fieldLimit);

// True for the eight tag bytes. When key K equals the shorter key B over B's length, K extends B at
// a field boundary exactly when K ends there or K's next byte starts a field.
int sortKeyByteStartsField(unsigned char byte);

// Compares an entry's key with the key of a bound (a probe's leading fields) by their bytes: *res
// is the sign of entry - bound, 0 when the entry holds the bound's fields (and maybe more), as the
// records' comparison over the bound's fields would answer. SQLITE_NOTFOUND when the bytes cannot
// tell: the bound ends inside one of the entry's fields.
int sortKeyCompareToBound(const unsigned char* key, int keyLength, const unsigned char* bound, int boundLength,
                          int* res);

// Rebuilds the record of a key under the KeyInfo's sort orders. SQLITE_OK, SQLITE_NOMEM,
// SQLITE_CORRUPT. The record has one field per key field; folded or trimmed text, integral REALs
// (given back as INTEGER), -0.0 (INTEGER 0) and serial types 10 and 11 (NULL) do not come back.
int recordFromSortKeyBufferColl(const unsigned char* key, int keyLength, const struct KeyInfo* keyInfo,
                                unsigned char** buffer, int* capacity, int* recordLength);

// The same into a new buffer of the caller's (sqlite3_free), null after a failure.
int recordFromSortKeyAlloc(const unsigned char* key, int keyLength, const struct KeyInfo* keyInfo,
                           unsigned char** record, int* recordLength);

// The same for a key whose fields are all ascending. An empty key gives the record 01.
int recordFromSortKeyBuffer(const unsigned char* key, int keyLength, unsigned char** buffer, int* capacity,
                            int* recordLength);

// The rowid that ends the key of an index entry stored as its key alone: its last field, after at
// least one other, when that is an ascending integer; read without rebuilding the record.
// SQLITE_OK; SQLITE_NOTFOUND for a key of fewer than two fields or a last field of another kind
// or order; SQLITE_CORRUPT for a malformed key.
int sortKeyLastInteger(const unsigned char* key, int keyLength, int64_t* value);

#ifdef __cplusplus
}
#endif
