// Selector lookup of mrv4xml::accessor: a selector's first segment is the start node's own tag
// or an object id out of the accessor's maps; each further segment picks a structure member by
// tag, a container element by index, quoted name or id, or goes through a frame alias. Whatever
// does not resolve gives null; only broken trees and malformed selectors throw.
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "core/loader/accessor.h"

namespace mrv4xml {

namespace {

// Insists on the name kind, so an index, quoted or id segment never passes for an alias word,
// whatever its name field holds.
bool is_tag(const kivxml::segment& s, const char* tag) {
  return s.kind == kivxml::segment::name_kind && s.name == tag;
}

// An empty tag (a segment without a token) matches nothing.
bool tag_matches(const kivxml::segment& s, const kivxml::node* n) {
  return !s.name.empty() && n->tag() != nullptr && s.name == n->tag();
}

template <typename Map>
kivxml::node* lookup(const Map& map, void* id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace

kivxml::node* accessor::find(const std::string& selector) const { return find(project, selector); }

kivxml::node* accessor::find(kivxml::node* start, const std::string& selector) const {
  if (start == nullptr) throw error::null_pointer() << " in accessor::find()";
  if (selector.empty()) return nullptr;
  // Parsed outside any try block, so the parser's error for a malformed selector reaches the
  // caller.
  const kivxml::segment_list sel = kivxml::parse_selector(selector);
  if (sel.empty()) return nullptr;
  const kivxml::segment& first = sel[0];
  kivxml::node* hit = nullptr;
  // An id is resolved through the maps alone: start only has to be non-null, and the first map
  // holding the id wins.
  if (first.kind == kivxml::segment::object_id_kind) {
    void* id = first.object_id;
    if (!(hit = lookup(camera_map, id)) && !(hit = lookup(pgroup_map, id)) &&
        !(hit = lookup(point_map, id)) && !(hit = lookup(lens_map, id)) &&
        !(hit = lookup(position_constraint_map, id)) &&
        !(hit = lookup(distance_constraint_map, id)) && !(hit = lookup(vertex_map, id)))
      hit = lookup(curve_map, id);
    if (hit == nullptr) return nullptr;
  } else {
    if (!tag_matches(first, start)) return nullptr;
    hit = start;
  }
  return sel.size() > 1 ? find_below(hit, sel, 1) : hit;
}

// Resolves segment i against n and recurses until the segments run out. Exceptions while matching
// within a structure or container become null; the recursion at the end stands outside those try
// blocks, so the error for a leaf with segments left over can still travel out.
kivxml::node* accessor::find_below(kivxml::node* n, const kivxml::segment_list& sel,
                                   std::size_t i) const {
  const kivxml::segment& s = sel[i];
  kivxml::node* match = nullptr;
  if (auto* st = dynamic_cast<kivxml::structure*>(n)) {
    try {
      for (const auto& child : st->children)
        if (child != nullptr && tag_matches(s, child.get())) {
          match = child.get();
          break;
        }
      // Aliases are tried after every child has missed, so a real member tagged frame or frames
      // takes precedence. Since this call sits inside the try, whatever is thrown further down an
      // alias path also ends as null.
      if (match == nullptr) return find_frame_segment(n, sel, i);
    } catch (const std::exception&) {
      return nullptr;
    }
  } else if (auto* c = dynamic_cast<kivxml::container*>(n)) {
    try {
      const int count = static_cast<int>(c->children.size());
      switch (s.kind) {
        case kivxml::segment::index_kind:
          if (s.index < 0 || s.index >= count) return nullptr;
          match = c->children[static_cast<std::size_t>(s.index)].get();
          break;
        case kivxml::segment::quoted_kind:
          for (int j = 0; j < count && match == nullptr; ++j)
            if (c->has_name(j, s.quoted)) match = c->children[static_cast<std::size_t>(j)].get();
          break;
        case kivxml::segment::object_id_kind:
          for (int j = 0; j < count && match == nullptr; ++j)
            if (c->has_dbid(j, s.object_id))
              match = c->children[static_cast<std::size_t>(j)].get();
          break;
        // A plain name never selects a container element, and the frame aliases are not tried here
        // either.
        default:
          return nullptr;
      }
    } catch (const std::exception&) {
      return nullptr;
    }
    if (match == nullptr) return nullptr;
  } else {
    if (n->can_have_children())
      throw error::implementation(std::string("implementation") +
                                  " not structure nor container but can have children?");
    // A leaf absorbs one trailing segment unread. With three segments and the leaf matched by
    // segment 1, i is 2 and the leaf itself is returned; a fourth segment would throw.
    if (i == sel.size() - 1) return n;
    throw error::implementation(std::string("implementation") + ", " + n->tag() +
                                ": assertion failed: i != sel.size() - 1: i is " +
                                std::to_string(i) + ", sel.size() - 1 is " +
                                std::to_string(sel.size() - 1));
  }
  return i == sel.size() - 1 ? match : find_below(match, sel, i + 1);
}

kivxml::node* accessor::find_frame_segment(kivxml::node* n, const kivxml::segment_list& sel,
                                           std::size_t i) const {
  // Frame numbers count from 1 when no camera or no frame range is found.
  std::int64_t first_frame = 1;
  if (camera_cls* cam = find_camera_for_node(n))
    if (const frame_range_cls* range = cam->frame_range.get()) first_frame = range->a();
  const bool has_next = i + 1 < sel.size();

  if (std::strcmp(n->tag(), "camera") == 0) {
    // Both aliases are reduced to a zero-based index: with a range starting at 101, frame.105 and
    // frames.4 both give 4.
    std::int64_t frame = 0;
    if (is_tag(sel[i], "frames") && has_next && sel[i + 1].kind == kivxml::segment::index_kind)
      frame = sel[i + 1].index;
    else if (is_tag(sel[i], "frame") && has_next &&
             sel[i + 1].kind == kivxml::segment::index_kind)
      frame = sel[i + 1].index - first_frame;
    else
      return nullptr;
    auto* cip = kivxml::node_cast<camera_in_point_cls>(n);
    if (cip == nullptr) kivxml::throw_null_pointer("camera_in_point");
    types::segments_in_point* segments = cip->segments_in_point.get();
    if (segments == nullptr) return nullptr;
    kivxml::node* match = nullptr;
    bool covered = false;
    // The first segment covering the index ends the search. One starting at 3 with four frames
    // covers 3 to 6, so index 4 picks its child 1.
    for (std::size_t k = 0; k < segments->children.size() && !covered; ++k) {
      segment_in_point_cls* seg = segments->elem(static_cast<int>(k));
      if (seg == nullptr) continue;
      const std::int64_t start = std::as_const(*seg).start_index();
      // Skips rather than stops, so the segments need not be sorted by start index.
      if (start > frame) continue;
      types::frames_in_point* frames = seg->frames_in_point.operator->();
      const auto count = static_cast<std::int64_t>(frames->children.size());
      covered = frame < start + count;
      if (covered)
        match = frames->children[static_cast<std::size_t>(frame - start)].get();
    }
    if (match == nullptr) return nullptr;
    // The alias used up two segments, the word and its number, so the walk resumes at i + 2.
    return i + 2 == sel.size() ? match : find_below(match, sel, i + 2);
  }

  if (!is_tag(sel[i], "frame") || !has_next) return nullptr;
  // Widened to 64 bits before subtracting, so that an extreme frame number cannot overflow; the
  // next check makes sure the result fits the segment's int.
  const std::int64_t index = static_cast<std::int64_t>(sel[i + 1].index) - first_frame;
  if (index < INT_MIN || index > INT_MAX) return nullptr;
  // Rewrites the pair in a copy and resolves it again from the same node: with first frame 101,
  // frame.105 becomes frames.4. A negative index then fails the container's range check. If the
  // node has no frames member, the second pass arrives here with the word frames, which is refused
  // above, so the recursion ends.
  kivxml::segment_list copy = sel;
  copy[i] = kivxml::segment{};
  copy[i].name = "frames";
  copy[i + 1] = kivxml::segment{};
  copy[i + 1].kind = kivxml::segment::index_kind;
  copy[i + 1].index = static_cast<int>(index);
  return find_below(n, copy, i);
}

}  // namespace mrv4xml
