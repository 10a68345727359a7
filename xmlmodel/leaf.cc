/*
 * Compares and sets the value leaves of a tree. Each equal_values goes through same_value, which
 * asks for the same kind, the same tag and an equal value. Each set stores its argument and
 * returns the leaf itself, so a caller can go on using the result as a node.
 */
#include "xmlmodel/leaf.h"

#include <cstring>

#include "xmlmodel/error.h"

namespace kivxml {

// ---- inlined -------------------------------------------------------------------------------

void inlined::is_consistent(const node* expected) const {
  if (parent != expected) throw error::bad_parent_pointer() << " in structure of tag " << tag();
}

bool inlined::equal_form(const node* other) const {
  if (other == nullptr) return false;
  const char* a = tag();
  const char* b = other->tag();
  // strcmp must not be given null: two missing tags count as equal, a missing one and a text do
  // not.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// ---- value leaves --------------------------------------------------------------------------

namespace {

// The other node is a leaf of the same kind with the same tag and an equal value.
template <typename Kind>
bool same_value(const Kind& self, const node* other) {
  // The cast gives null both for a null node and for another kind. For numeric leaves == applies
  // as it stands: 0.0 equals -0.0, and a NaN differs even from itself.
  const auto* o = dynamic_cast<const Kind*>(other);
  return o != nullptr && self.equal_form(o) && self.value == o->value;
}

}  // namespace

bool numeric::equal_values(const node* other) const { return same_value(*this, other); }
node* numeric::set(double v) {
  value = v;
  return this;
}

bool integer::equal_values(const node* other) const { return same_value(*this, other); }
node* integer::set(int v) {
  value = v;
  return this;
}

bool boolean::equal_values(const node* other) const { return same_value(*this, other); }
node* boolean::set(int v) {
  value = v != 0;
  return this;
}
node* boolean::set(bool v) {
  value = v;
  return this;
}

bool pointer::equal_values(const node* other) const { return same_value(*this, other); }
node* pointer::set(object_id v) {
  value = v;
  return this;
}

text::~text() = default;
bool text::equal_values(const node* other) const { return same_value(*this, other); }
node* text::set(const std::string& v) {
  value = v;
  return this;
}

bool enumeration::equal_values(const node* other) const { return same_value(*this, other); }
node* enumeration::set(int v) {
  value = v;
  return this;
}

}  // namespace kivxml
