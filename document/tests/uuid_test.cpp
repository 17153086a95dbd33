/*
 * These tests pin down the text form and value semantics of Uuid: what parse accepts, how both
 * writers spell it, and how ordering, equality and hashing follow the bytes alone, so letter case
 * leaves no trace.
 */
#include "document/uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace document {
namespace {

TEST(Uuid, ParsesTheHyphenatedFormInEitherCaseAndWritesBothCases) {
  const std::optional<Uuid> upper = Uuid::parse("0123ABCD-EF01-4567-89AB-CDEF01234567");
  const std::optional<Uuid> lower = Uuid::parse("0123abcd-ef01-4567-89ab-cdef01234567");
  const std::optional<Uuid> mixed = Uuid::parse("0123aBcD-eF01-4567-89Ab-CdEf01234567");
  ASSERT_TRUE(upper && lower && mixed);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(*upper, *mixed);
  EXPECT_EQ(upper->bytes()[0], 0x01);
  EXPECT_EQ(upper->bytes()[15], 0x67);
  EXPECT_EQ(lower->upperText(), "0123ABCD-EF01-4567-89AB-CDEF01234567");
  EXPECT_EQ(upper->lowerText(), "0123abcd-ef01-4567-89ab-cdef01234567");
  EXPECT_EQ(Uuid().upperText(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, RefusesEveryOtherForm) {
  // The first six entries have the wrong length. The last five are exactly 36 bytes long, so they
  // get past a length check and must fail on a misplaced or wrong separator or on a character that
  // is no hexadecimal digit.
  const char* const refused[] = {
      "",
      "{0123ABCD-EF01-4567-89AB-CDEF01234567}",
      "urn:uuid:0123ABCD-EF01-4567-89AB-CDEF01234567",
      "0123ABCDEF01456789ABCDEF01234567",
      "0123ABCD-EF01-4567-89AB-CDEF0123456",
      "0123ABCD-EF01-4567-89AB-CDEF012345678",
      "0123ABCDE-F01-4567-89AB-CDEF01234567",
      "0123ABCD-EF01-4567-89AB_CDEF01234567",
      "0123ABCG-EF01-4567-89AB-CDEF01234567",
      " 123ABCD-EF01-4567-89AB-CDEF01234567",
      "0123ABCD-EF01-4567-89AB-CDEF0123456\xC3",
  };
  for (const char* text : refused) EXPECT_FALSE(Uuid::parse(text)) << text;
}

TEST(Uuid, OrdersAndHashesByItsBytes) {
  const Uuid a = *Uuid::parse("00000000-0000-0000-0000-000000000001");
  const Uuid b = *Uuid::parse("00000000-0000-0000-0000-000000000002");
  EXPECT_LT(a, b);
  // The third element equals a but is parsed separately, so the size stays 2 only if hash and
  // equality both agree.
  std::unordered_set<Uuid> set{a, b, *Uuid::parse("00000000-0000-0000-0000-000000000001")};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace document
