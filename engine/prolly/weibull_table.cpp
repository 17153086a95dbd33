#include "prolly/weibull_table.h"

namespace prolly {

namespace {

// Written out rather than computed: libm implementations of expm1 differ in the last bit for a few
// hundred of these entries, and the table must be the same on every machine.
constexpr double aWeibull[kWeibullEntries] = {
#include "prolly/weibull_table_values.inc"
};

}  // namespace

const double* weibullTable() { return aWeibull; }

}  // namespace prolly
