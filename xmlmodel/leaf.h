// The value leaves and arrays of a kivxml tree. Each holds its value in the public field
// `value`, read directly by the typed accessors; it changes through set, set_comp, the readers
// and direct writes of the tree's owner. New leaves hold 0 (false, null, empty text), new fixed
// arrays zeros, new run-time arrays no element. Matrices are row-major: (row, column) at
// row * 3 + column. A vecni keeps its integers as doubles; its text and binary forms are ints.
#ifndef MRV_XMLMODEL_LEAF_H
#define MRV_XMLMODEL_LEAF_H

#include <array>
#include <string>

#include "numerics/umath_vektor_rt.h"
#include "xmlmodel/node.h"

namespace kivxml {

class textenum;

// Abstract base of the value leaves.
class inlined : public node {
 public:
  void is_consistent(const node* parent) const override;
  // True when the other node is not null and carries the same tag text; the kind is ignored.
  bool equal_form(const node* other) const override;
  bool can_have_children() const override { return false; }
  void pcdata(const std::string& data) override = 0;
};

class numeric : public inlined {
 public:
  bool equal_values(const node* other) const override;
  const char* leaf_type() const override { return "numeric"; }
  void pcdata(const std::string& data) override;
  using node::set;
  node* set(double v) override;
  std::ostream& out(std::ostream& os, int level) const override;
  std::ostream& out_html(std::ostream& os, int level) const override;
  void write(std::ostream& os, bool tagged) const override;
  void read(std::istream& in, bool tagged) override;
  double get() const { return value; }

  double value = 0.0;
};

class integer : public inlined {
 public:
  bool equal_values(const node* other) const override;
  const char* leaf_type() const override { return "integer"; }
  void pcdata(const std::string& data) override;
  using node::set;
  node* set(int v) override;
  std::ostream& out(std::ostream& os, int level) const override;
  std::ostream& out_html(std::ostream& os, int level) const override;
  void write(std::ostream& os, bool tagged) const override;
  void read(std::istream& in, bool tagged) override;
  int get() const { return value; }

  int value = 0;
};

class boolean : public inlined {
 public:
  bool equal_values(const node* other) const override;
  const char* leaf_type() const override { return "boolean"; }
  // Exactly "true", "True", "false" or "False"; anything else is error::bad_string_value.
  void pcdata(const std::string& data) override;
  using node::set;
  node* set(int v) override;  // stores v != 0
  node* set(bool v) override;
  std::ostream& out(std::ostream& os, int level) const override;
  std::ostream& out_html(std::ostream& os, int level) const override;
  void write(std::ostream& os, bool tagged) const override;
  void read(std::istream& in, bool tagged) override;
  bool get() const { return value; }

  bool value = false;
};

class pointer : public inlined {
 public:
  bool equal_values(const node* other) const override;
  const char* leaf_type() const override { return "pointer"; }
  void pcdata(const std::string& data) override;
  using node::set;
  node* set(object_id v) override;
  std::ostream& out(std::ostream& os, int level) const override;
  std::ostream& out_html(std::ostream& os, int level) const override;
  void write(std::ostream& os, bool tagged) const override;
  void read(std::istream& in, bool tagged) override;
  object_id get() const { return value; }

  object_id value = nullptr;
};

class text : public inlined {
 public:
  ~text() override;
  bool equal_values(const node* other) const override;
  const char* leaf_type() const override { return "text"; }
  void pcdata(const std::string& data) override;
  using node::set;
  node* set(const std::string& v) override;
  std::ostream& out(std::ostream& os, int level) const override;
  std::ostream& out_html(std::ostream& os, int level) const override;
  void write(std::ostream& os, bool tagged) const override;
  void read(std::istream& in, bool tagged) override;
  const std::string& get() const { return value; }

  std::string value;
};

// One int named through the class's value-name table. Both readers take only the table's
// values; set(int) accepts any int, named or not.
class enumeration : public inlined {
 public:
  bool equal_values(const node* other) const override;
  const char* leaf_type() const override { return "enumeration"; }
  // A value name of tags(); anything else is error::bad_enum_value.
  void pcdata(const std::string& data) override;
  using node::set;
  node* set(int v) override;
  // A value without a name throws the table's error::bad_index_value.
  std::ostream& out(std::ostream& os, int level) const override;
  std::ostream& out_html(std::ostream& os, int level) const override;
  void write(std::ostream& os, bool tagged) const override;  // the low 8 bits
  // A signed byte; a number without a name is error::bad_enum_value.
  void read(std::istream& in, bool tagged) override;

  virtual const textenum* tags() const = 0;

  int value = 0;
};

// ---- Arrays ------------------------------------------------------------------------------

// K doubles inline (K = 2, 3, 4, 8).
template <typename T, int K>
class array1d : public node {
 public:
  ~array1d() override;
  void is_consistent(const node* parent) const override;
  bool equal_form(const node* other) const override;
  bool equal_values(const node* other) const override;
  bool can_have_children() const override { return false; }
  void pcdata(const std::string& data) override;
  std::ostream& out(std::ostream& os, int level) const override;
  std::ostream& out_open_tag(std::ostream& os, int level) const override;
  std::ostream& out_close_tag(std::ostream& os, int level) const override;
  std::ostream& out_html(std::ostream& os, int level) const override;
  std::ostream& out_open_tag_html(std::ostream& os, int level) const override;
  std::ostream& out_close_tag_html(std::ostream& os, int level) const override;
  void write(std::ostream& os, bool tagged) const override;
  void read(std::istream& in, bool tagged) override;

  // std::out_of_range("kivxml::array1d::set_comp") outside 0..K-1.
  void set_comp(int i, double v);

  double value[K] = {};
};

// A run-time count of values held as doubles; T (double or int) is the element type of the
// text and binary forms.
template <typename T>
class array1d_rt : public node {
 public:
  ~array1d_rt() override;
  void is_consistent(const node* parent) const override;
  bool equal_form(const node* other) const override;
  // The run-time vector equality; arrays of different non-zero counts throw
  // umath::incompatible.
  bool equal_values(const node* other) const override;
  bool can_have_children() const override { return false; }
  void pcdata(const std::string& data) override;
  std::ostream& out(std::ostream& os, int level) const override;
  std::ostream& out_open_tag(std::ostream& os, int level) const override;
  std::ostream& out_close_tag(std::ostream& os, int level) const override;
  std::ostream& out_html(std::ostream& os, int level) const override;
  std::ostream& out_open_tag_html(std::ostream& os, int level) const override;
  std::ostream& out_close_tag_html(std::ostream& os, int level) const override;
  void write(std::ostream& os, bool tagged) const override;
  void read(std::istream& in, bool tagged) override;

  // std::out_of_range("kivxml::array1d_rt::set_comp") outside 0..count-1.
  void set_comp(int i, double v);
  const umath::vektor_rt<double>& get() const { return value; }

  umath::vektor_rt<double> value;
};

// R x C doubles, row-major; the instance in use is 3 x 3.
template <int R, int C>
class array2d : public node {
 public:
  void is_consistent(const node* parent) const override;
  bool equal_form(const node* other) const override;
  bool equal_values(const node* other) const override;
  bool can_have_children() const override { return false; }
  void pcdata(const std::string& data) override;
  std::ostream& out(std::ostream& os, int level) const override;
  std::ostream& out_html(std::ostream& os, int level) const override;
  void write(std::ostream& os, bool tagged) const override;
  void read(std::istream& in, bool tagged) override;

  // std::out_of_range("kivxml::array2d::set_comp") unless both lie in range.
  void set_comp(int row, int column, double v);

  double value[R * C] = {};
};

extern template class array1d<double, 2>;
extern template class array1d<double, 3>;
extern template class array1d<double, 4>;
extern template class array1d<double, 8>;
extern template class array1d_rt<double>;
extern template class array1d_rt<int>;
extern template class array2d<3, 3>;

class vec2d : public array1d<double, 2> {
 public:
  const char* leaf_type() const override { return "vec2d"; }
  using node::set;
  node* set(const umath::vek2d& v) override;
  umath::vek2d get() const { return {value[0], value[1]}; }
};

class vec3d : public array1d<double, 3> {
 public:
  const char* leaf_type() const override { return "vec3d"; }
  using node::set;
  node* set(const umath::vek3d& v) override;
  umath::vek3d get() const { return {value[0], value[1], value[2]}; }
};

class vec4d : public array1d<double, 4> {
 public:
  const char* leaf_type() const override { return "vec4d"; }
  using node::set;
  node* set(const umath::vek4d& v) override;
  umath::vek4d get() const { return {value[0], value[1], value[2], value[3]}; }
};

class vec8d : public array1d<double, 8> {
 public:
  const char* leaf_type() const override { return "vec8d"; }
  std::array<double, 8> get() const;
};

class vecnd : public array1d_rt<double> {
 public:
  const char* leaf_type() const override { return "vecnd"; }
};

class vecni : public array1d_rt<int> {
 public:
  const char* leaf_type() const override { return "vecni"; }
};

class mat3d : public array2d<3, 3> {
 public:
  const char* leaf_type() const override { return "mat3d"; }
  using node::set;
  node* set(const umath::mat3d& v) override;
  umath::mat3d get() const;
};

}  // namespace kivxml

#endif
