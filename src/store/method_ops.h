#pragma once
// add_method's steps for a caller's own transaction (the price list import
// adds its new methods inside its one write).
#include <string>
#include <vector>

#include "store/database.h"
#include "store/result.h"

namespace tw::catalogue {

// The checks of add_method, then the method row (ranked after `also_new`,
// the methods the same transaction adds first) and its price column unless
// it is there. A refused name answers add_method's reason.
Result<Ops> add_method_ops(DatabaseManager& db, const std::string& name,
                           const std::vector<std::string>& also_new = {});

}  // namespace tw::catalogue
