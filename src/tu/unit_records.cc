#include "tu/unit_records.h"

namespace korvane::tu {

uint64_t LoadTensorRegisterFile::mac_rows() const {
  uint64_t rows = 1;
  for (const AxisTagSize& axis : mac_rows_axes) rows *= axis.size;
  return rows;
}

}  // namespace korvane::tu
