#include "ir/tactic_kernel/dpe_element_types.h"

namespace korvane::ir {

Result<ElementType> dpe_input_type(const ElementType& element_type) {
  switch (element_type.kind()) {
    case ElementKind::Float32:
    case ElementKind::Bfloat16:
      return ElementType(ElementType::Bfloat16{});
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
      return element_type;
    case ElementKind::RawInt4:
    case ElementKind::Int4:
      return ElementType(ElementType::RawInt5{});
    case ElementKind::RawInt8:
    case ElementKind::Int8:
      return ElementType(ElementType::RawInt9{});
    default:
      return err("unsupported type conversion");
  }
}

Result<ElementType> dpe_filter_type(const ElementType& element_type) {
  switch (element_type.kind()) {
    case ElementKind::Float32:
    case ElementKind::Bfloat16:
      return ElementType(ElementType::Bfloat16{});
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
    case ElementKind::RawInt4:
    case ElementKind::Int4:
    case ElementKind::RawInt5:
    case ElementKind::RawInt8:
    case ElementKind::Int8:
    case ElementKind::RawInt9:
      return element_type;
    default:
      return err("unsupported type conversion");
  }
}

}  // namespace korvane::ir
