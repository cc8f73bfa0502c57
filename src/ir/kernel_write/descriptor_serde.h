// The stored form of the tensor descriptors that flow through a kernel:
// "GenericTensorDescriptor" with the keys "shape" and "element_type".
#pragma once

#include "ir/kernel_read/read.h"
#include "ir_common/element_type.h"
#include "ir_common/shape/tagged_shape.h"
#include "serde/serde.h"

namespace korvane::ir {

KV_RECORD(TensorDescriptor, shape, element_type);
KV_RECORD_OPTIONS(TensorDescriptor, .name = "GenericTensorDescriptor");
KV_RECORD(SymTensorDescriptor, shape, element_type);
KV_RECORD_OPTIONS(SymTensorDescriptor, .name = "GenericTensorDescriptor");

}  // namespace korvane::ir
