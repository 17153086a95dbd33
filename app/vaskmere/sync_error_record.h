// The engine's record of a failed remote synchronisation (sqlite3_vaskmere_sync_error), as the
// wrapper reads it. 72 bytes in host byte order:
//   0  u32 version (1)            4  u32 size (72)
//   8  u32 category              12  u32 operation
//  16  u32 phase                 20  u32 publication
//  24  i32 SQLite result code    28  i32 HTTP status (0 = none)
//  32  i32 retry-after seconds (negative = none)   36  padding
//  40  message      48  request identifier      56  commit a push meant to publish
//  64  remote branch
// The four texts are pointers to zero-terminated UTF-8 owned by the engine, each possibly null.
#pragma once

#include <cstddef>
#include <span>

#include "app/vaskmere/vaskmere_sync_error.h"
#include "sqlite3.h"
#include <vaskmere.h>  // the engine's, not the wrapper's header of that name

namespace pallimer {

inline constexpr std::size_t kSyncErrorRecordSize = 72;

// The codes map to named cases or unknown; a null or non-UTF-8 text is absent, the message then
// being "sync failed"; HTTP status 0 and a negative retry-after are absent.
VaskmereSyncError syncErrorFromRecord(std::span<const std::byte, kSyncErrorRecordSize> record);

// The engine's record as the bytes above.
std::span<const std::byte, kSyncErrorRecordSize> recordBytes(const sqlite3_vaskmere_sync_error& record);

}  // namespace pallimer
