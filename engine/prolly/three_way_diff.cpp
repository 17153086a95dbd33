/*
 * Combines two diffs from one base, to ours and to theirs, into one callback for each reported
 * key. Both entry points open the pair through threeWayDiff and differ in the walk: bothDiffs
 * merges the two sides and reports the changes of either, while theirsAskingOurs follows theirs
 * and leaves out keys that only ours changed. Keys are matched only when both sides use the same
 * key kind. Each change is handed over before the iterator it came from steps on. The first error
 * from an iterator, a value comparison or the callback ends the walk and is returned.
 */
#include "prolly/three_way_diff.h"

#include "prolly/byte_order.h"
#include "prolly/node.h"
#include "prolly/tree_diff.h"
#include "prolly/value_equality.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

// Both iterators close on every path out.
struct DiffPair {
  // Zeroed, because the destructor also closes `theirs` when opening `ours` failed and it was
  // never opened.
  ProllyDiffIter ours{};
  ProllyDiffIter theirs{};
  ~DiffPair() {
    prollyDiffIterClose(&ours);
    prollyDiffIterClose(&theirs);
  }
};

void setKey(ProllyThreeWayChange* out, const ProllyDiffChange* c) {
  out->pKey = c->pKey;
  out->nKey = c->nKey;
  out->intKey = c->intKey;
}

// Kind 1-3 (ours) or 4-6 (theirs) from one side's change.
ProllyThreeWayChange oneSided(const ProllyDiffChange* c, bool theirs) {
  // The side that did not change keeps zeroed fields. That does not mean the key is absent there:
  // it still has the base value.
  ProllyThreeWayChange out{};
  setKey(&out, c);
  // The shift keeps the order of the three diff kinds, so kind 2 becomes 5 for theirs.
  out.kind = uint8_t(c->kind + (theirs ? kThreeWayTheirsAdded - kDiffAdded : 0));
  out.pBase = c->pOld;
  out.nBase = c->nOld;
  if (theirs) {
    out.pTheirs = c->pNew;
    out.nTheirs = c->nNew;
  } else {
    out.pOurs = c->pNew;
    out.nOurs = c->nNew;
  }
  return out;
}

// Kind 7, 8 or 9 for a key both sides changed.
int bothSided(const ProllyDiffChange* o, const ProllyDiffChange* t, uint8_t keyFlags, ProllyThreeWayChange* out) {
  *out = ProllyThreeWayChange{};
  setKey(out, o);
  // Both diffs start from the same base, so the old value of either side would do.
  out->pBase = o->pOld;
  out->nBase = o->nOld;
  out->pOurs = o->pNew;
  out->nOurs = o->nNew;
  out->pTheirs = t->pNew;
  out->nTheirs = t->nNew;
  // Holds unless a case below applies, for example when both sides added the key with different
  // values.
  out->kind = kThreeWayDifferentChange;
  // Two deletions have no new values to compare and always agree.
  if (o->kind == kDiffDeleted && t->kind == kDiffDeleted) {
    out->kind = kThreeWaySameChange;
  } else if (o->kind == t->kind && o->kind != kDiffDeleted) {
    int same = 0;
    // The same kind of change is the same change only if the new values match. The comparison can
    // fail, and then nothing is reported for the key.
    const int rc = prollyValuesSame(o->pKey, o->nKey, keyFlags, o->pNew, o->nNew, t->pNew, t->nNew, &same);
    if (rc != SQLITE_OK) return rc;
    if (same) out->kind = kThreeWaySameChange;
  } else if ((o->kind == kDiffModified && t->kind == kDiffDeleted) ||
             (o->kind == kDiffDeleted && t->kind == kDiffModified)) {
    out->kind = kThreeWayModifyDelete;
  }
  return SQLITE_OK;
}

// Hands every change left in one diff to the callback as one-sided.
int drain(ProllyDiffIter* iter, ProllyDiffChange* change, int rc, bool theirs, ProllyThreeWayCallback callback,
          void* ctx) {
  // `rc` is the result of the iterator's last step, and `change` is current only while it is
  // SQLITE_ROW. An iterator that is already done reports nothing.
  while (rc == SQLITE_ROW) {
    const ProllyThreeWayChange one = oneSided(change, theirs);
    const int crc = callback(ctx, &one);
    if (crc != SQLITE_OK) return crc;
    rc = prollyDiffIterStep(iter, &change);
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Every change both diffs hold, in key order, each key once.
int bothDiffs(DiffPair* d, uint8_t oursFlags, uint8_t theirsFlags, ProllyThreeWayCallback callback, void* ctx) {
  ProllyDiffChange *o = nullptr, *t = nullptr;
  int ro = prollyDiffIterStep(&d->ours, &o);
  int rt = prollyDiffIterStep(&d->theirs, &t);
  // With different key kinds the merge loop is skipped, and the drains below report all of ours
  // and then all of theirs.
  const bool sameKeyKind = ((oursFlags ^ theirsFlags) & kKeyKindInt) == 0;
  while (sameKeyKind && ro == SQLITE_ROW && rt == SQLITE_ROW) {
    const int order = compareKeys(o->pKey, o->nKey, t->pKey, t->nKey);
    ProllyThreeWayChange change;
    if (order < 0) {
      change = oneSided(o, false);
    } else if (order > 0) {
      change = oneSided(t, true);
    } else {
      const int rc = bothSided(o, t, oursFlags, &change);
      if (rc != SQLITE_OK) return rc;
    }
    const int rc = callback(ctx, &change);
    if (rc != SQLITE_OK) return rc;
    // An equal key steps both sides. With ours at 1, 3 and theirs at 3, 4 the callback gets 1 from
    // ours, 3 from both and, through drain, 4 from theirs.
    if (order <= 0) ro = prollyDiffIterStep(&d->ours, &o);
    if (order >= 0) rt = prollyDiffIterStep(&d->theirs, &t);
  }
  // Checked before draining, so that a failed side does not leave the other side's changes
  // reported as one-sided.
  if (ro != SQLITE_ROW && ro != SQLITE_DONE) return ro;
  if (rt != SQLITE_ROW && rt != SQLITE_DONE) return rt;
  const int rc = drain(&d->ours, o, ro, false, callback, ctx);
  if (rc != SQLITE_OK) return rc;
  return drain(&d->theirs, t, rt, true, callback, ctx);
}

// Theirs' changes in key order, each asked of ours' diff, which reads only the pairs that hold
// theirs' keys: *o is ours' change at or after theirs' key, or null when ours must step again
// (or has nothing there).
int theirsAskingOurs(DiffPair* d, uint8_t oursFlags, uint8_t theirsFlags, ProllyThreeWayCallback callback,
                     void* ctx) {
  ProllyDiffChange *o = nullptr, *t = nullptr;
  // Keys of different kinds never meet.
  bool oursLeft = ((oursFlags ^ theirsFlags) & kKeyKindInt) == 0;
  int rt = prollyDiffIterStep(&d->theirs, &t);
  while (rt == SQLITE_ROW) {
    // A change of ours beyond theirs' key is kept for later: 7 stays while theirs is at 5, and
    // once theirs reaches 9 it is behind and ours steps on.
    while (oursLeft && (o == nullptr || compareKeys(o->pKey, o->nKey, t->pKey, t->nKey) < 0)) {
      const int ro = prollyDiffIterStepToward(&d->ours, t->pKey, t->nKey, &o);
      // Ours is finished, so later keys no longer ask it. SQLITE_OK only means nothing for this
      // key, and the next key asks again.
      if (ro == SQLITE_DONE) oursLeft = false;
      if (ro != SQLITE_ROW && ro != SQLITE_DONE && ro != SQLITE_OK) return ro;
      if (ro != SQLITE_ROW) break;  // nothing of ours at theirs' key
    }
    ProllyThreeWayChange change;
    const bool both = o != nullptr && compareKeys(o->pKey, o->nKey, t->pKey, t->nKey) == 0;
    if (both) {
      const int rc = bothSided(o, t, oursFlags, &change);
      if (rc != SQLITE_OK) return rc;
      // Used up: the next key of theirs must step ours again.
      o = nullptr;
    } else {
      change = oneSided(t, true);
    }
    const int rc = callback(ctx, &change);
    if (rc != SQLITE_OK) return rc;
    rt = prollyDiffIterStep(&d->theirs, &t);
  }
  return rt == SQLITE_DONE ? SQLITE_OK : rt;
}

// Both diffs share the base root and flags. If the second open fails, DiffPair closes the first.
int threeWayDiff(ChunkStore* store, ProllyCache* cache, const ProllyHash* baseRoot, const ProllyHash* oursRoot,
                 const ProllyHash* theirsRoot, uint8_t baseFlags, uint8_t oursFlags, uint8_t theirsFlags,
                 ProllyThreeWayCallback callback, void* ctx, bool intoOurs) {
  DiffPair d;
  int rc = prollyDiffIterOpen(&d.ours, store, cache, baseRoot, oursRoot, baseFlags, oursFlags);
  if (rc != SQLITE_OK) return rc;
  rc = prollyDiffIterOpen(&d.theirs, store, cache, baseRoot, theirsRoot, baseFlags, theirsFlags);
  if (rc != SQLITE_OK) return rc;
  return intoOurs ? theirsAskingOurs(&d, oursFlags, theirsFlags, callback, ctx)
                  : bothDiffs(&d, oursFlags, theirsFlags, callback, ctx);
}

}  // namespace

// Reports every key that either side changed.
int prollyThreeWayDiff(ChunkStore* store, ProllyCache* cache, const ProllyHash* baseRoot, const ProllyHash* oursRoot,
                       const ProllyHash* theirsRoot, uint8_t baseFlags, uint8_t oursFlags, uint8_t theirsFlags,
                       ProllyThreeWayCallback callback, void* ctx) {
  return threeWayDiff(store, cache, baseRoot, oursRoot, theirsRoot, baseFlags, oursFlags, theirsFlags, callback, ctx,
                      false);
}

// Reports only keys that theirs changed, with ours' change added where both did.
int prollyThreeWayDiffIntoOurs(ChunkStore* store, ProllyCache* cache, const ProllyHash* baseRoot,
                               const ProllyHash* oursRoot, const ProllyHash* theirsRoot, uint8_t baseFlags,
                               uint8_t oursFlags, uint8_t theirsFlags, ProllyThreeWayCallback callback, void* ctx) {
  return threeWayDiff(store, cache, baseRoot, oursRoot, theirsRoot, baseFlags, oursFlags, theirsFlags, callback, ctx,
                      true);
}
