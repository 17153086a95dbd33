// The end of an SQL transaction that an engine version commit may already have ended: the engine's
// vask_commit commits the open transaction as part of recording a version.
#pragma once

#include "app/vaskmere/vaskmere_database.h"

namespace pallimer {

bool isInsideTransaction(const Vaskmere& database);
// COMMIT when the connection is still inside a transaction.
void commitIfOpen(Vaskmere& database);
// ROLLBACK when the connection is still inside a transaction; its failure is dropped so the error
// that caused it is the one reported.
void rollBackIfOpen(Vaskmere& database) noexcept;

}  // namespace pallimer
