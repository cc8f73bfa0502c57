#include "ir_common/projection/axis_class.h"

namespace korvane {

std::string_view axis_class_short_name(AxisClass c) {
  switch (c) {
    case AxisClass::Chip: return "Chip";
    case AxisClass::Cluster: return "C";
    case AxisClass::Split: return "S";
    case AxisClass::Partitioning: return "P";
    case AxisClass::InSlice: return "H";
    case AxisClass::TrfMacRows: return "MR";
    case AxisClass::Access: return "T";
  }
  return "?";
}

}  // namespace korvane
