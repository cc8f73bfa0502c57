#include "hw/register_walk.h"

namespace korvane::hw::walk {

std::vector<std::string_view> split_field_list(std::string_view list) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ',') {
      size_t b = start, e = i;
      while (b < e && (list[b] == ' ' || list[b] == '\n' || list[b] == '\t')) ++b;
      while (e > b && (list[e - 1] == ' ' || list[e - 1] == '\n' || list[e - 1] == '\t')) --e;
      out.push_back(list.substr(b, e - b));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace korvane::hw::walk
