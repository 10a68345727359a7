// Selector paths of modifiers: steps separated by dots that lead from the project root through
// tags, list positions, quoted names and object ids, as in
//   cameras.3.frames    pgroups."left cam".points    lenses.@0x1a2b
// kivxml::parse_selector only parses; the project accessor walks the tree with the segments.
#ifndef MRV_XMLMODEL_SELECTOR_H
#define MRV_XMLMODEL_SELECTOR_H

#include <ostream>
#include <string>
#include <vector>

namespace kivxml {

// One step. A token sets the kind and its own field and leaves the others as they are, so a
// step of several tokens ("12abc") keeps the field of each and the kind of the last; a step
// without a token (as after a doubled '.') stays a name step with an empty name.
struct segment {
  enum kind_enum { name_kind = 0, index_kind = 1, quoted_kind = 2, object_id_kind = 3 };

  int kind = name_kind;
  int index = -1;
  std::string name;
  std::string quoted;
  void* object_id = nullptr;
};

using segment_list = std::vector<segment>;

// An empty text gives an empty list; a character that cannot start a token throws
// error::expected_character.
segment_list parse_selector(const std::string& selector);

// The segments separated by " . " (diagnostics only); the stream is flushed after each one.
std::ostream& operator<<(std::ostream& os, const segment_list& segments);

// For a name ending in groups "[digits]": the length before the first group, the number of
// groups and the values of the first two (-1 when not read). A name without groups gives its
// length and count 0; a malformed group ("abc]", "abc[]") gives -1.
int split_indices(const std::string& name, int& count, int& first, int& second);

}  // namespace kivxml

#endif
