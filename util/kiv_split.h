// kiv::split_nonempty: cuts a text at every occurrence of a separator and appends the pieces
// in order, leaving out empty ones (leading, trailing and doubled separators add nothing).
#ifndef MRV_UTIL_KIV_SPLIT_H
#define MRV_UTIL_KIV_SPLIT_H

#include <string>
#include <string_view>

namespace kiv {

// REQUIRES: sep is not empty.
template <typename OutIt>
void split_nonempty(OutIt out, std::string_view text, std::string_view sep) {
  std::size_t pos = 0;
  while (pos <= text.size() && !text.empty()) {
    const std::size_t found = text.find(sep, pos);
    const std::size_t stop = found == std::string_view::npos ? text.size() : found;
    if (stop > pos) *out++ = std::string(text.substr(pos, stop - pos));
    if (found == std::string_view::npos) break;
    pos = found + sep.size();
  }
}

}  // namespace kiv

#endif
