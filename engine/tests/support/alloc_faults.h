// Allocation failures on demand: wraps the SQL engine's allocator so that, once armed, the n-th
// allocation from then on and every one after it fail. Installed once, like the log capture, before
// any connection is open.
#pragma once

namespace alloc_faults {

void install();

// The n-th allocation (1 = the next one) and all later ones fail; 0 disarms.
void failFrom(int n);

// Only the n-th allocation (1 = the next one) fails, as when memory is short for a moment; 0
// disarms.
void failOnly(int n);

// Allocations attempted since the last failFrom.
int attempts();

}  // namespace alloc_faults
