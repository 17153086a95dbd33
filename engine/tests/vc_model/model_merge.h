// The merge of three catalogs as the model predicts it, for tables that have one definition per
// name: each table is kept, taken, dropped, row-merged or put in schema conflict by whether each
// side added, dropped or changed it; rows both sides changed differently are conflicts, and the
// merged table keeps ours' row for them. The schema table's own merge can put tables both sides
// dropped in schema conflict too.
#pragma once

#include "model_types.h"

namespace vc_model {

struct MergedCatalog {
  Tables tables;
  Conflicts conflicts;
};

MergedCatalog mergeCatalogs(const Catalog& base, const Catalog& ours, const Catalog& theirs);

}  // namespace vc_model
