// A connection whose main database handle is replaced by a hand-built versioned btree, so the
// session operations find it as they would on an opened versioned database.
#pragma once

#include "btree_fixture.h"

class SessionFixture : public BtreeFixture {
 protected:
  void SetUp() override {
    BtreeFixture::SetUp();
    stockMain = db->aDb[0].pBt;
    db->aDb[0].pBt = handle();
  }
  void TearDown() override {
    db->aDb[0].pBt = stockMain;
    db->nSavepoint = 0;
    BtreeFixture::TearDown();
  }

  Btree* stockMain = nullptr;
};

