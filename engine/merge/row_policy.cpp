/*
 * Finds the renamed tables that a MergeRowPolicy lists by comparing the catalogs and schemas of
 * ancestor, ours and theirs. Both collectors add names through appendName and stop at the first
 * failed allocation. The lists hold pointers to the ancestor catalog's names, so that catalog must
 * outlive the policy. The policy has to start zeroed, because the first append reallocates
 * whatever pointer it finds.
 */
#include "merge/row_policy.h"

#include "merge/schema_checks.h"
#include "merge/schema_lookup.h"

namespace {

// Grows the list by one slot. On failure the old list and its count stay as they were and can
// still be freed.
int appendName(const char*** names, int32_t* count, const char* name) {
  auto* grown = static_cast<const char**>(
      sqlite3_realloc64(static_cast<void*>(*names), sizeof(const char*) * (static_cast<uint64_t>(*count) + 1)));
  if (grown == nullptr) return SQLITE_NOMEM;
  grown[(*count)++] = name;
  *names = grown;
  return SQLITE_OK;
}

constexpr uint32_t kFirstUserTable = 2;

}  // namespace

int mergePass1CollectRenameOverDrop(MergePass1Context* ctx, MergeRowPolicy* policy) {
  for (int32_t i = 0; i < ctx->theirsCount; i++) {
    const TableEntry& entry = ctx->theirsCatalog[i];
    if (entry.tableNumber < kFirstUserTable) continue;
    const char* oldName = nullptr;
    // Ours is passed as the side that dropped the table and theirs as the one that renamed it; the
    // second loop swaps the two.
    if (mergeTableRenameOtherDrop(ctx->ancestorCatalog, ctx->ancestorCount, ctx->oursCatalog, ctx->oursCount,
                                  ctx->theirsCatalog, ctx->theirsCount, ctx->ancestorSchema,
                                  ctx->ancestorSchemaCount, ctx->theirsSchema, ctx->theirsSchemaCount, &entry,
                                  &oldName) &&
        oldName != nullptr) {
      const int rc = appendName(&policy->renameOverDrop, &policy->renameOverDropCount, oldName);
      if (rc != SQLITE_OK) return rc;
    }
  }
  for (int32_t i = 0; i < ctx->oursCount; i++) {
    const TableEntry& entry = ctx->oursCatalog[i];
    if (entry.tableNumber < kFirstUserTable) continue;
    const char* oldName = nullptr;
    if (mergeTableRenameOtherDrop(ctx->ancestorCatalog, ctx->ancestorCount, ctx->theirsCatalog, ctx->theirsCount,
                                  ctx->oursCatalog, ctx->oursCount, ctx->ancestorSchema, ctx->ancestorSchemaCount,
                                  ctx->oursSchema, ctx->oursSchemaCount, &entry, &oldName) &&
        oldName != nullptr) {
      const int rc = appendName(&policy->renameOverDrop, &policy->renameOverDropCount, oldName);
      if (rc != SQLITE_OK) return rc;
    }
  }
  return SQLITE_OK;
}

int mergePass1CollectDualRename(MergePass1Context* ctx, MergeRowPolicy* policy) {
  for (int32_t i = 0; i < ctx->ancestorCount; i++) {
    const TableEntry& anc = ctx->ancestorCatalog[i];
    if (anc.name == nullptr || anc.tableNumber < kFirstUserTable) continue;
    // The names may differ on the three sides, so the table number links the entries.
    const TableEntry* ours = statusCatalogFindByNumber(&ctx->sides->ours, anc.tableNumber);
    const TableEntry* theirs = statusCatalogFindByNumber(&ctx->sides->theirs, anc.tableNumber);
    if (ours == nullptr || theirs == nullptr || ours->name == nullptr || theirs->name == nullptr) continue;
    // With a renamed to b on ours and to c on theirs, a is listed; if both sides chose b, or one
    // kept a, it is not.
    if (sqlite3_stricmp(anc.name, ours->name) == 0 || sqlite3_stricmp(anc.name, theirs->name) == 0 ||
        sqlite3_stricmp(ours->name, theirs->name) == 0) {
      continue;
    }
    const int rc = appendName(&policy->dualRename, &policy->dualRenameCount, anc.name);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

void mergePass1FreeRowPolicy(MergeRowPolicy* policy) {
  sqlite3_free(static_cast<void*>(policy->renameOverDrop));
  sqlite3_free(static_cast<void*>(policy->dualRename));
  *policy = MergeRowPolicy{};
}
