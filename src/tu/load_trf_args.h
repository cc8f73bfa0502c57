// The register words of a tensor-register-file load, shared by the plain load
// and the multi-shape command: both feed the same computation with what
// their fetch sequencers tell about the walk.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace korvane {
class ElementType;
}

namespace korvane::tu {

struct ByteLoops;
struct FetchNetwork;
struct WriteToRegisterFile;

// The four argument registers of a register-file load.
struct LoadTrfArgs {
  uint64_t arg0 = 0, arg1 = 0, arg2 = 0, arg3 = 0;
  friend bool operator==(const LoadTrfArgs&, const LoadTrfArgs&) = default;
};

// A strided fetch: the fetch loops innermost first (level 0 the fetch
// itself, its size in bytes), padded to eight levels with limit 1, their
// strides in bits, and the base address of the walk.
struct StridedFetch {
  std::vector<uint16_t> limits;
  std::vector<int64_t> strides_in_bits;
  uint64_t base = 0;
};

// What a register-file load hands to `load_trf_args`. The queries are asked
// lazily, in the order the words need them: the projection check after the
// type conversion, the linearity of the walk after the network's geometry,
// the strided description only for a fetch that is not linear, the row
// count with the third word.
struct LoadTrfInputs {
  const ElementType& fetched_element_type;
  const ElementType& written_element_type;
  const FetchNetwork& network;
  const WriteToRegisterFile& write;
  uint64_t mac_rows = 1;
  std::function<uint64_t()> row_count;
  std::function<Result<void>()> verify_projection;
  std::function<Result<bool>()> is_linear;
  std::function<Result<StridedFetch>()> strided_fetch;
};

// The four register words of a register-file load from SRAM at
// `fetch_base_row`: the type conversion, the projection check, the fetch
// geometry (a linear fetch moves whole packets of the data offset into the
// fetch base) and the range-checked fields; `zeropoint` and `write_mode`
// go into the first word.
Result<LoadTrfArgs> load_trf_args(const LoadTrfInputs& inputs, uint32_t fetch_base_row, uint8_t zeropoint,
                                  uint8_t write_mode);

// The SRAM base rows of a strided-fetch description: an empty list reads as
// the single row 0.
std::span<const uint32_t> base_rows_or_row_zero(std::span<const uint32_t> bases);
// The strided fetch of a loop nest in bytes (outermost first): level 0 the
// innermost loop, the rest following outwards, then padding levels.
Result<StridedFetch> strided_fetch_of_loops(const ByteLoops& loops, uint64_t base);

// ---------------------------------------------------------------------------
// Register-field helpers of the loads

// Bit offsets of a load as bytes: each value must be a whole number of bytes
// (stops otherwise); none as soon as a value is negative or 2048 or more.
std::optional<std::vector<uint8_t>> bit_values_to_bytes(std::span<const int64_t> bits);

// The error of an integer conversion that does not fit.
Error conversion_error();
// A value converted to an integer of `bits` bits: the conversion error when
// it does not fit.
Result<uint64_t> fit_bits(uint64_t value, unsigned bits);
// a / b where the caller guarantees an exact quotient; a zero divisor stops
// with the division text, a remainder with the division shown.
uint64_t div_exact_or_panic(uint64_t a, uint64_t b);
// Trailing zero bits: 64 for 0.
uint64_t log2_of(uint64_t v);
// The dim-0 chunk of the network's broadcast: the kind's own chunk volume,
// 1 for kinds without one.
uint64_t dim0_chunk_size(const FetchNetwork& network);
// Flits the network delivers: its output's in-slice volume over the
// elements of one flit on all channels (exact; stops otherwise).
uint64_t received_flit_count(const FetchNetwork& network);

// The first five levels of a strided fetch in register form: limits below
// 256, strides whole bytes up to 255 (from bits).
struct ShortLevels {
  std::array<uint64_t, 5> limits{};
  std::array<uint64_t, 5> strides{};
};
Result<ShortLevels> short_levels(const StridedFetch& fetch);
// The fourth word: limits 1 to 4 in the low half, strides 1 to 4 in the
// high half, 8 bits each.
uint64_t arg3_of(const ShortLevels& levels);

}  // namespace korvane::tu
