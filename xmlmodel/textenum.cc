/*
 * Fills, clears and searches the two maps of textenum, and throws the lookup errors on behalf of
 * the textenum_2 template.
 */
#include "xmlmodel/textenum.h"

#include "xmlmodel/error.h"

namespace kivxml {

// Two names may share a number: after A with 1 and then B with 1, both names give 1, but 1 gives
// B.
void textenum::insert(const std::string& name, int number) {
  by_name_[name] = number;
  by_number_[number] = name;
}

void textenum::clear() {
  by_name_.clear();
  by_number_.clear();
}

// Uses find, so a failed lookup adds no entry. The returned reference points into the map and ends
// with clear.
const int& textenum::operator[](const std::string& name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end())
    throw error::bad_string_value()
        << "textenum::operator[]: '" << name << "' is not defined for this textenum";
  return it->second;
}

const std::string& textenum::operator[](int number) const {
  auto it = by_number_.find(number);
  if (it == by_number_.end())
    throw error::bad_index_value()
        << "textenum::operator[]: " << number << " is not a valid index for this textenum";
  return it->second;
}

void throw_textenum_2_name(const std::string& name) {
  throw error::bad_string_value()
      << "textenum_2::operator[]: '" << name << "' is not defined for this textenum";
}

void throw_textenum_2_number(int number) {
  throw error::bad_index_value()
      << "textenum_2::operator[]: " << number << " is not a valid index for this textenum";
}

}  // namespace kivxml
