// The row id of a conflict in vask_conflicts_<table>: a 63-bit hash of the conflict's content, so
// that it stays the same when other conflicts go.
//
// FNV-1a over 64 bits (prime 0x100000001b3) started from 0x14650fb0739d0383, over: the key bytes, a
// zero byte, the integer key's 8 bytes least significant first, a zero byte, the base record, a zero
// byte, the ours record, a zero byte, the theirs record; the top bit cleared.
#pragma once

#include <cstdint>

#include "merge/violations_blob.h"
#include "objects/conflicts_blob.h"

int64_t cfrConflictRowid(const ConflictRow& row);

// The row id of a violation in vask_constraint_violations_<table>, the same hash over: the key
// bytes, a zero byte, the integer key's 8 bytes, a zero byte, the record, a zero byte, the type
// byte, a zero byte, the info text.
int64_t cvrViolationRowid(const ViolationRow& row);
