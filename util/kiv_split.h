// Splitting a text at every occurrence of a separator, from the left, into pieces appended in
// order through an output iterator (each piece converted to the iterator's element type).
// kiv::split keeps every piece, empty ones and the one after the last separator included;
// kiv::split_nonempty leaves the empty ones out.
#ifndef MRV_UTIL_KIV_SPLIT_H
#define MRV_UTIL_KIV_SPLIT_H

#include <string>
#include <string_view>

namespace kiv {

// An empty text gives nothing; "a\n\nb\n" cut at "\n" gives "a", "", "b", "". An empty
// separator cuts nothing: the text is one piece.
template <typename OutIt>
void split(OutIt out, std::string_view text, std::string_view sep) {
  if (text.empty()) return;
  if (sep.empty()) {
    *out++ = std::string(text);
    return;
  }
  std::size_t pos = 0;
  for (;;) {
    const std::size_t found = text.find(sep, pos);
    if (found == std::string_view::npos) {
      *out++ = std::string(text.substr(pos));
      return;
    }
    *out++ = std::string(text.substr(pos, found - pos));
    pos = found + sep.size();
  }
}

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
