// Single fields of stored records: strict text and integer reads, equality across serial types,
// and fields as SQL results, over records written byte by byte.
#include "vc/record_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A record of fields given as (serial type, body): header size, serial types, bodies.
Bytes record(const std::vector<std::pair<uint8_t, Bytes>>& fields) {
  // The header size counts its own byte plus one byte per serial type, so four fields give 5. This
  // holds only while each serial type fits a one-byte varint, that is, stays below 128.
  Bytes out{static_cast<uint8_t>(1 + fields.size())};
  for (const auto& field : fields) out.push_back(field.first);
  for (const auto& field : fields) out.insert(out.end(), field.second.begin(), field.second.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Text of n bytes has serial type 13 + 2n: "table" gives 23 and "t" gives 15. Texts over 57 bytes
// would need a longer varint than record() writes.
uint8_t textType(const std::string& s) { return static_cast<uint8_t>(13 + 2 * s.size()); }

// Records store reals big-endian, so the loop fills from the last byte backwards, shifting the low
// byte off each time; 1.0 becomes 3F F0 followed by six zero bytes.
Bytes doubleBytes(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  Bytes out(8);
  for (int i = 7; i >= 0; --i, bits >>= 8) out[static_cast<size_t>(i)] = static_cast<uint8_t>(bits);
  return out;
}

TEST(RecordFields, TextAndIntegerReads) {
  // The header takes bytes 0 to 4, so "table" starts at offset 5, the integer sits at 10 and "t"
  // at 11; the NULL field takes no body.
  const Bytes row = record({{textType("table"), text("table")}, {0, {}}, {1, {0x2A}}, {textType("t"), text("t")}});
  VaskmereParsedRecord parsed;
  ASSERT_EQ(vaskmereParseRecordStrict(row.data(), static_cast<int>(row.size()), &parsed), SQLITE_OK);
  const int32_t length = static_cast<int32_t>(row.size());
  // A NULL field reads as success with no text, while an integer in a text position, or an index
  // outside 0 to 3, is corruption.
  const struct {
    int field;
    int rc;
    const char* text;
  } cases[] = {
      {0, SQLITE_OK, "table"}, {1, SQLITE_OK, nullptr},      {2, SQLITE_CORRUPT, nullptr},
      {3, SQLITE_OK, "t"},     {4, SQLITE_CORRUPT, nullptr}, {-1, SQLITE_CORRUPT, nullptr},
  };
  for (const auto& c : cases) {
    // A non-null start value shows that the call itself clears the output, on failure as well as
    // for NULL.
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(vkRecordTextField(row.data(), length, parsed, c.field, &out), c.rc) << c.field;
    if (c.text == nullptr) {
      EXPECT_EQ(out, nullptr) << c.field;
    } else {
      EXPECT_STREQ(out, c.text);
    }
    // The caller owns the returned text; freeing null does nothing.
    sqlite3_free(out);
  }
  // Field 3 is text, so there is no rootpage to read; a four-field schema row with integer 42 has one.
  EXPECT_EQ(vkRecordIntField(row.data(), length, parsed), 0);
  // Serial type 2 is a big-endian two's complement 16-bit integer, so FF FE reads as -2.
  const Bytes schema = record({{0, {}}, {0, {}}, {0, {}}, {2, {0xFF, 0xFE}}});
  ASSERT_EQ(vaskmereParseRecordStrict(schema.data(), static_cast<int>(schema.size()), &parsed), SQLITE_OK);
  EXPECT_EQ(vkRecordIntField(schema.data(), static_cast<int32_t>(schema.size()), parsed), -2);
  // The bytes stay as they were; only the parsed count drops, so field 3 no longer exists and the
  // read falls back to 0.
  parsed.nField = 3;
  EXPECT_EQ(vkRecordIntField(schema.data(), static_cast<int32_t>(schema.size()), parsed), 0);

  int64_t first = 0;
  EXPECT_EQ(vaskmereRecordFirstInt(schema.data(), static_cast<int32_t>(schema.size()), &first), 0);  // NULL
  // Serial type 9 is the constant 1 and has no body, so the value comes from the type alone.
  const Bytes keyed = record({{9, {}}, {textType("x"), text("x")}});
  EXPECT_EQ(vaskmereRecordFirstInt(keyed.data(), static_cast<int32_t>(keyed.size()), &first), 1);
  EXPECT_EQ(first, 1);
  const Bytes cut = record({{4, {0, 0, 1}}});  // a four-byte body with three bytes present
  EXPECT_EQ(vaskmereRecordFirstInt(cut.data(), static_cast<int32_t>(cut.size()), &first), 0);
}

TEST(RecordFields, EqualityAcrossSerialTypes) {
  const Bytes five1{5};
  const Bytes five8{0, 0, 0, 0, 0, 0, 0, 5};
  const Bytes one1{1};
  const Bytes zero1{0};
  const Bytes realOne = doubleBytes(1.0);
  const Bytes realZero = doubleBytes(0.0);
  const Bytes realNegZero = doubleBytes(-0.0);
  const Bytes nan = doubleBytes(std::nan(""));
  const Bytes ab = text("ab");
  const Bytes none;
  // The field keeps a pointer into the body, so the bodies are named locals that outlive the
  // table; a temporary would leave it dangling.
  auto field = [](uint32_t type, const Bytes& body) {
    return VaskmereField{type, body.data(), static_cast<int64_t>(body.size()), 0};
  };
  // Type 17 is a two-byte text, 16 a two-byte blob and 19 a three-byte text, which overruns "ab".
  // A field that does not fit its buffer equals nothing, not even itself, and a bad offset counts
  // even for type 8, which has no body.
  const struct {
    const char* what;
    VaskmereField a;
    VaskmereField b;
    int equal;
  } cases[] = {
      {"5 as 1 byte and as 8 bytes", field(1, five1), field(6, five8), 1},
      {"1 and the constant one", field(1, one1), field(9, none), 1},
      {"0 and the constant zero", field(1, zero1), field(8, none), 1},
      {"integer 1 and real 1.0", field(1, one1), field(7, realOne), 0},
      {"0.0 and -0.0", field(7, realZero), field(7, realNegZero), 1},
      {"NaN and NaN", field(7, nan), field(7, nan), 0},
      {"NULL and NULL", field(0, none), field(0, none), 1},
      {"NULL and 0", field(0, none), field(8, none), 0},
      {"equal texts", field(17, ab), field(17, ab), 1},
      {"text and blob of one body", field(17, ab), field(16, ab), 0},
      {"reserved types", field(10, none), field(10, none), 1},
      {"body past the buffer", field(19, ab), field(19, ab), 0},
      {"offset past the buffer", VaskmereField{1, five1.data(), 1, 2}, field(1, five1), 0},
      {"negative offset", VaskmereField{8, five1.data(), 1, -1}, field(8, none), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vaskmereFieldValuesEqual(c.a, c.b), c.equal) << c.what;
    // Swapping the operands puts each malformed field on both sides and checks that equality is
    // symmetric.
    EXPECT_EQ(vaskmereFieldValuesEqual(c.b, c.a), c.equal) << c.what << " (swapped)";
  }
}

// field(record, serial type, offset) calls vaskmereResultField.
void resultFieldFunc(sqlite3_context* context, int, sqlite3_value** argv) {
  // SQLite hands an empty blob over as a null pointer with length 0, which is what the x'' case
  // passes on.
  vaskmereResultField(context, static_cast<const uint8_t*>(sqlite3_value_blob(argv[0])), sqlite3_value_bytes(argv[0]),
                      static_cast<uint32_t>(sqlite3_value_int64(argv[1])), sqlite3_value_int64(argv[2]));
}

TEST(RecordFields, FieldsAsResults) {
  TempFolder folder;
  SqlDb db(folder.file("results.db"), SqlDb::Kind::kStock);
  ASSERT_EQ(sqlite3_create_function(db.get(), "field", 3, SQLITE_UTF8, nullptr, resultFieldFunc, nullptr, nullptr),
            SQLITE_OK);
  // Offsets count from the start of the blob: in x'006162' offset 1 skips the filler byte and
  // leaves "ab", while x'0061' leaves one byte where type 17 needs two, giving NULL. The constants
  // 8 and 9 may sit right at the end, since they read no bytes.
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"field(x'FF', 1, 0)", "integer -1"},
      {"field(x'00000000000000FF', 6, 0)", "integer 255"},
      {"field(x'00', 8, 1)", "integer 0"},
      {"field(x'00', 9, 1)", "integer 1"},
      {"field(x'3FF8000000000000', 7, 0)", "real 1.5"},
      {"field(x'7FF8000000000000', 7, 0)", "NULL"},
      {"field(x'006162', 17, 1)", "text ab"},
      {"field(x'006162', 16, 1)", "blob ab"},
      {"field(x'0061', 17, 1)", "NULL"},
      {"field(x'00', 1, 5)", "NULL"},
      {"field(x'00', 10, 1)", "NULL"},
      {"field(x'', 8, 0)", "NULL"},
      {"field(x'01', 0, 0)", "NULL"},
  };
  // The typeof prefix tells the text "ab" from the blob, as the cast to text makes their contents
  // look alike.
  for (const auto& c : cases) {
    // NULL makes the whole text NULL.
    EXPECT_EQ(db.value(std::string("SELECT typeof(v) || ' ' || CAST(v AS TEXT) FROM (SELECT ") + c.call + " AS v)"),
              c.result)
        << c.call;
  }
}

}  // namespace
