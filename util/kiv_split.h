// Cutting texts at a separator.
//   kiv::split_nonempty  the pieces in order, leaving out empty ones (leading, trailing and
//                        doubled separators add nothing)
//   kiv::split_blocks    blocks of n pieces each, joined by the separator, for log lines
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

// Appends blocks of n pieces, each block the pieces joined by sep, the last block with what is
// left. Empty pieces count, the one after a final separator too: "a,b,c," gives "a,b" and "c,"
// for n = 2 and "a,b,c,," for n = 5. An empty text gives nothing; n below 1 counts as 1.
template <typename OutIt>
void split_blocks(OutIt out, int n, std::string_view text, std::string_view sep) {
  if (text.empty()) return;
  std::string block;
  int count = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t found = sep.empty() ? std::string_view::npos : text.find(sep, pos);
    const std::size_t stop = found == std::string_view::npos ? text.size() : found;
    block.append(text.substr(pos, stop - pos));
    if (++count >= n) {
      *out++ = block;
      block.clear();
      count = 0;
    } else {
      block.append(sep);
    }
    if (found == std::string_view::npos) break;
    pos = found + sep.size();
  }
  if (count > 0) *out++ = block;
}

}  // namespace kiv

#endif
