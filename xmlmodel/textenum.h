// Two-way tables between names and int numbers: kivxml::textenum, the value-name table of an
// enumeration class, and kivxml::textenum_2, whose rows also carry a payload (the member table
// of a structure class is a textenum_2 of mapper_entry). Both keep two ordered maps, by the
// names' bytes and by ascending number; an insert sets both entries, adding or replacing each.
// A lookup of an absent name throws error::bad_string_value, of an absent number
// error::bad_index_value.
#ifndef MRV_XMLMODEL_TEXTENUM_H
#define MRV_XMLMODEL_TEXTENUM_H

#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace kivxml {

class textenum_base {
 public:
  virtual const int& operator[](const std::string& name) const = 0;
  virtual const std::string& operator[](int number) const = 0;
  virtual std::size_t size() const = 0;  // the number of names
  virtual bool empty() const = 0;
  virtual bool exists(const std::string& name) const = 0;
  virtual bool exists(int number) const = 0;

 protected:
  ~textenum_base() = default;
};

class textenum : public textenum_base {
 public:
  void insert(const std::string& name, int number);
  void clear();

  const int& operator[](const std::string& name) const override;
  const std::string& operator[](int number) const override;
  std::size_t size() const override { return by_name_.size(); }
  bool empty() const override { return by_name_.empty(); }
  bool exists(const std::string& name) const override { return by_name_.count(name) != 0; }
  bool exists(int number) const override { return by_number_.count(number) != 0; }

 private:
  std::map<std::string, int> by_name_;
  std::map<int, std::string> by_number_;
};

// Throw the lookup errors of textenum_2 (kept out of line).
[[noreturn]] void throw_textenum_2_name(const std::string& name);
[[noreturn]] void throw_textenum_2_number(int number);

template <typename T>
class textenum_2 : public textenum_base {
 public:
  using name_row = std::pair<int, T>;           // number and payload of a name
  using number_row = std::pair<std::string, T>;  // name and payload of a number

  void insert(const std::string& name, int number, const T& payload) {
    by_name_[name] = name_row(number, payload);
    by_number_[number] = number_row(name, payload);
  }
  void clear() {
    by_name_.clear();
    by_number_.clear();
  }

  // The whole row of a name or of a number.
  const name_row& row(const std::string& name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) throw_textenum_2_name(name);
    return it->second;
  }
  const number_row& row(int number) const {
    auto it = by_number_.find(number);
    if (it == by_number_.end()) throw_textenum_2_number(number);
    return it->second;
  }
  // Null for an absent number; the lookup of the binary reader.
  const number_row* find(int number) const {
    auto it = by_number_.find(number);
    return it == by_number_.end() ? nullptr : &it->second;
  }
  const name_row* find(const std::string& name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &it->second;
  }
  const std::map<std::string, name_row>& by_name() const { return by_name_; }
  const std::map<int, number_row>& by_number() const { return by_number_; }

  const int& operator[](const std::string& name) const override { return row(name).first; }
  const std::string& operator[](int number) const override { return row(number).first; }
  std::size_t size() const override { return by_name_.size(); }
  bool empty() const override { return by_name_.empty(); }
  bool exists(const std::string& name) const override { return by_name_.count(name) != 0; }
  bool exists(int number) const override { return by_number_.count(number) != 0; }

 private:
  std::map<std::string, name_row> by_name_;
  std::map<int, number_row> by_number_;
};

}  // namespace kivxml

#endif
