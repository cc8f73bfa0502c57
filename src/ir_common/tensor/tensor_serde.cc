// Stored forms of the host tensor record, its identity records, its data
// buffer and the tensor map.
//
//   {"shape": ..., "element_type": ..., "buffer": <bytes>, "buffer_type": "Sram",
//    "name": "x", "source": {"Some": {"tensor_uids": [{"PyTorch": {"node": "a", "index": 0}}]}},
//    "metadata": []}
//
// The tensor map is {"inner": {0: {...}, 3: {...}}} with integer keys.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor/tensor_map.h"
#include "serde/serde.h"

namespace korvane {

KV_RECORD(TensorUid::PyTorch, node, index);
KV_VARIANT(TensorUid, value, PyTorch);
KV_ENUM_OPTIONS(TensorUid, .cbor_expect = CborExpect::TypeName);

KV_RECORD(TensorSource::Some, tensor_uids);
KV_VARIANT(TensorSource, value, Some, None, Unknown);

KV_RECORD(TensorMap, inner);
KV_RECORD_OPTIONS(TensorMap, .name = "TensorLikeMap");

namespace {

enum TensorField : size_t { SHAPE, ELEMENT_TYPE, BUFFER, BUFFER_TYPE, NAME, SOURCE, METADATA, FIELD_COUNT };

const RecordDesc& tensor_desc() {
  static const RecordDesc desc = [] {
    const bool optional[FIELD_COUNT] = {};
    return serde_detail::make_record_desc("TensorLike",
                                          "shape, element_type, buffer, buffer_type, name, source, metadata",
                                          optional, RecordOptions{.defaults = "buffer_type, metadata"});
  }();
  return desc;
}

}  // namespace

void kv_write(Writer& w, const Buffer& buffer) { w.write_bytes(buffer.as_bytes()); }

bool kv_read(Reader& r, Buffer& buffer) {
  std::vector<uint8_t> bytes;
  if (!r.read_byte_list(bytes)) return false;
  buffer = Buffer::from_vec(std::move(bytes));
  return true;
}

void kv_write(Writer& w, const TensorUid& uid) { write_generic(w, uid); }
bool kv_read(Reader& r, TensorUid& uid) { return read_generic(r, uid); }
void kv_write(Writer& w, const TensorSource& source) { write_generic(w, source); }
bool kv_read(Reader& r, TensorSource& source) { return read_generic(r, source); }

void kv_write(Writer& w, const Tensor& tensor) {
  w.begin_record(tensor_desc());
  w.record_field(SHAPE);
  write_value(w, tensor.shape);
  w.record_field(ELEMENT_TYPE);
  write_value(w, tensor.element_type);
  w.record_field(BUFFER);
  write_value(w, tensor.buffer);
  w.record_field(BUFFER_TYPE);
  write_value(w, tensor.buffer_type);
  w.record_field(NAME);
  w.write_string(tensor.name ? std::string_view(*tensor.name) : std::string_view());
  w.record_field(SOURCE);
  write_value(w, tensor.source);
  w.record_field(METADATA);
  write_value(w, tensor.metadata);
  w.end_record();
}

bool kv_read(Reader& r, Tensor& tensor) {
  // Fields left out keep the defaults of a fresh record.
  Tensor read;
  const bool ok = r.read_record(
      tensor_desc(), nullptr,
      [&](Reader& fr, size_t i) {
        switch (static_cast<TensorField>(i)) {
          case SHAPE:
            return read_value(fr, read.shape);
          case ELEMENT_TYPE:
            return read_value(fr, read.element_type);
          case BUFFER:
            return read_value(fr, read.buffer);
          case BUFFER_TYPE:
            return read_value(fr, read.buffer_type);
          case NAME: {
            std::string name;
            if (!fr.read_string(name)) return false;
            read.name = std::move(name);
            return true;
          }
          case SOURCE:
            return read_value(fr, read.source);
          case METADATA:
            return read_value(fr, read.metadata);
          case FIELD_COUNT:
            break;
        }
        return false;
      },
      [](size_t) {});
  if (!ok) return false;
  if (Result<void> valid = read.validate(); !valid) return r.fail(valid.error().message());
  tensor = std::move(read);
  return true;
}

void kv_write(Writer& w, const TensorMap& tensors) { write_generic(w, tensors); }

bool kv_read(Reader& r, TensorMap& tensors) {
  TensorMap read;
  if (!read_generic(r, read)) return false;
  tensors = std::move(read);
  return true;
}

}  // namespace korvane
