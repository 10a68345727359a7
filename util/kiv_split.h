// Splitting a text at every occurrence of a separator, from the left, into pieces appended in
// order through an output iterator (each piece converted to the iterator's element type).
// kiv::split keeps every piece, empty ones and the one after the last separator included;
// kiv::split_nonempty leaves the empty ones out; kiv::split_blocks joins the pieces of
// kiv::split into blocks of n, for log lines.
#ifndef MRV_UTIL_KIV_SPLIT_H
#define MRV_UTIL_KIV_SPLIT_H

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

// Appends blocks of n pieces, each block the pieces joined by sep, the last block with what is
// left. Empty pieces count, the one after a final separator too: "a,b,c," gives "a,b" and "c,"
// for n = 2 and "a,b,c,," for n = 5. An empty text gives nothing; n below 1 counts as 1.
template <typename OutIt>
void split_blocks(OutIt out, int n, std::string_view text, std::string_view sep) {
  std::vector<std::string> pieces;
  split(std::back_inserter(pieces), text, sep);
  std::string block;
  int count = 0;
  for (const std::string& piece : pieces) {
    block += piece;
    if (++count >= n) {
      *out++ = block;
      block.clear();
      count = 0;
    } else {
      block.append(sep);
    }
  }
  if (count > 0) *out++ = block;
}

}  // namespace kiv

#endif
