/*
 * Turns each failure case into its message once, at construction, so what() only hands out a
 * stored string.
 */
#include "app/vaskmere/vaskmere_error.h"

namespace pallimer {
namespace {

struct ErrorText {
  std::string operator()(const VaskmereError::Open& e) const {
    return "vaskmere open failed (" + std::to_string(e.code) + "): " + e.message;
  }
  std::string operator()(const VaskmereError::Close& e) const {
    return "vaskmere close failed (" + std::to_string(e.code) + "): " + e.message;
  }
  std::string operator()(const VaskmereError::Exec& e) const { return "vaskmere exec failed: " + e.message; }
  std::string operator()(const VaskmereError::Prepare& e) const { return "vaskmere prepare failed: " + e.message; }
  std::string operator()(const VaskmereSyncError& e) const { return e.text(); }
};

}  // namespace

// text_ is built from the member value_ because the parameter has already been moved from; this
// relies on value_ being declared before text_ in the class.
VaskmereError::VaskmereError(Case value) : value_(std::move(value)), text_(std::visit(ErrorText{}, value_)) {}

}  // namespace pallimer
