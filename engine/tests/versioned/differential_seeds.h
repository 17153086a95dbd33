// The seeds of the differential tests (seed_list.h) and the names of their (backend, seed) cases.
#pragma once

#include <string>
#include <tuple>

#include "seed_list.h"
#include "sql_logic.h"

namespace versioned {

// The test name of a (backend, seed) parameter: "StockSeed3", "VersionedSeed3".
template <typename ParamInfo>
std::string backendSeedName(const ParamInfo& info) {
  const std::string backend = std::get<0>(info.param).name == "engine-stock" ? "Stock" : "Versioned";
  return backend + "Seed" + std::to_string(std::get<1>(info.param));
}

}  // namespace versioned
