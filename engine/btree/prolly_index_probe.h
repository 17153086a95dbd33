// What an index seek's probe asks for, decided before its key is built: how many leading fields
// the key covers, whether it is a whole stored key (found by hash and by an exact tree seek),
// whether it is made of plain integers (a shorter way to its key), and whether a collation the key
// cannot order takes part (then only a search by record comparison finds its equal).
#pragma once

#include "btree/prolly_btree.h"

struct IndexProbe {
  int prefix;           // leading fields the key covers; 0 = all of the probe's
  int integerFields;    // > 0: the key is these many ascending BINARY integers
  bool wholeKey;        // the key is a whole stored key
  bool customCollation;  // a compared field has a collation other than BINARY, NOCASE and RTRIM
  bool keyDecides;       // the key encodes every probe field in an order sort keys keep, so an
                         // entry's key bytes compare with it as the records would
};

// Whether one of the first `fields` fields has a collation other than BINARY, NOCASE and RTRIM,
// whose order sort keys do not keep.
bool keyInfoHasCustomCollation(const KeyInfo* keyInfo, int fields);

IndexProbe describeIndexProbe(const ProllyBtCursor* cur, const UnpackedRecord* probe);

// The first pending or committed entry whose record the probe's comparison finds equal, visited
// in storage order since the keys cannot order that collation. *done is false when there is none.
int seekByCustomCollation(ProllyBtCursor* cur, UnpackedRecord* probe, int* pRes, bool* done);
