// A lens model for the tests, built from a table of parameters: every pure operation answers
// from the table, and the mapping is the identity unless a test puts in its own. Calls of
// undistort are recorded.
#ifndef MRV_LENS_TESTS_FAKE_MODEL_H
#define MRV_LENS_TESTS_FAKE_MODEL_H

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lens/mrv4_ld_plugin.h"

// One row of the model's table. The with_ functions return the object itself so that a test can
// chain them, as in fake_parameter("n", mrv4_ldp_int).with_i(3).with_range(0, 9). Nothing ties a
// default to the type: a row may hold several, and the overload called decides which is read.
struct fake_parameter {
  fake_parameter(std::string n, int t) : name(std::move(n)), type(t) {}
  fake_parameter& with_text(std::string v) { text = std::move(v); return *this; }
  fake_parameter& with_d(double v) { d = v; return *this; }
  fake_parameter& with_i(int v) { i = v; return *this; }
  fake_parameter& with_b(bool v) { b = v; return *this; }
  fake_parameter& with_range(double lo, double hi) { min = lo; max = hi; return *this; }

  std::string name;
  // A plain int, so that a test can also describe a type outside the six known values. The
  // constructor replaces this initial value.
  int type = mrv4_ldp_adjustable_double;
  double d = 0.0;        // DOUBLE and ADJUSTABLE_DOUBLE default
  std::string text;      // STRING and FILE default
  int i = 0;             // INT default
  bool b = false;        // TOGGLE default
  double min = 0.0, max = 0.0;
};

// Overrides only the double form of the defaults and of setParameterValue. The using declarations
// keep the other overloads of the base visible, which overrides of the same name would otherwise
// hide.
class fake_model : public mrv4_ld_plugin {
 public:
  // Maps (x0, y0) to (x1, y1); false refuses the position.
  using map_fn = std::function<bool(double, double, double&, double&)>;

  explicit fake_model(std::string name, std::vector<fake_parameter> parameters = {})
      : name_(std::move(name)), parameters_(std::move(parameters)) {}

  bool getModelName(char* name) override {
    // Copies without a length check, so a name may have at most 255 characters to fit
    // mrv4_ldp_name_size with its terminator.
    std::strcpy(name, name_.c_str());
    return true;
  }
  bool getNumParameters(int& n) override {
    n = static_cast<int>(parameters_.size());
    return true;
  }
  bool getParameterName(int i, char* name) override {
    // An index outside the table, negative ones included, throws std::out_of_range from at instead
    // of returning false.
    std::strcpy(name, parameters_.at(i).name.c_str());
    return true;
  }
  bool getParameterType(const char* name, mrv4_ldp_ptype& type) override {
    const fake_parameter* p = find(name);
    // An unknown name is refused with the output left untouched; the other lookups by name do the
    // same.
    if (p == nullptr) return false;
    type = static_cast<mrv4_ldp_ptype>(p->type);
    return true;
  }
  using mrv4_ld_plugin::getParameterDefaultValue;
  // Answers from d whatever the type of the row, so an INT row set up with with_i(3) alone yields
  // 0.0 here.
  bool getParameterDefaultValue(const char* name, double& v) override {
    const fake_parameter* p = find(name);
    if (p == nullptr) return false;
    v = p->d;
    return true;
  }
  bool getParameterRange(const char* name, double& min, double& max) override {
    const fake_parameter* p = find(name);
    if (p == nullptr) return false;
    min = p->min;
    max = p->max;
    return true;
  }
  using mrv4_ld_plugin::setParameterValue;
  // Accepts any name and drops the value, so parameters have no influence on the mapping.
  bool setParameterValue(const char*, double) override { return true; }
  bool initializeParameters() override { return true; }
  bool undistort(double x0, double y0, double& x1, double& y1) override {
    // Recorded before the mapping runs, so positions that forward refuses are in the list as well.
    calls.emplace_back(x0, y0);
    if (forward) return forward(x0, y0, x1, y1);
    x1 = x0;
    y1 = y0;
    return true;
  }
  using mrv4_ld_plugin::distort;
  // Stays the identity even when forward is set, so it is then not the inverse of undistort, and
  // it records nothing.
  bool distort(double x0, double y0, double& x1, double& y1) override {
    x1 = x0;
    y1 = y0;
    return true;
  }

  // Left empty, it makes undistort the identity.
  map_fn forward;
  std::vector<std::pair<double, double>> calls;

 protected:
  // Compares whole names, case included, and returns the first match if a name occurs twice. The
  // pointer refers into parameters_ and must not outlive the model.
  const fake_parameter* find(const char* name) const {
    for (const fake_parameter& p : parameters_)
      if (p.name == name) return &p;
    return nullptr;
  }

 private:
  std::string name_;
  std::vector<fake_parameter> parameters_;
};

// A fake whose typed defaults answer from the table as well.
class typed_fake_model : public fake_model {
 public:
  using fake_model::fake_model;
  using fake_model::getParameterDefaultValue;
  bool getParameterDefaultValue(const char* name, char* v) override {
    const fake_parameter* p = find(name);
    if (p == nullptr) return false;
    // The text must fit mrv4_ldp_text_size with its terminator, so at most 1023 characters.
    std::strcpy(v, p->text.c_str());
    return true;
  }
  bool getParameterDefaultValue(const char* name, int& v) override {
    const fake_parameter* p = find(name);
    if (p == nullptr) return false;
    v = p->i;
    return true;
  }
  bool getParameterDefaultValue(const char* name, bool& v) override {
    const fake_parameter* p = find(name);
    if (p == nullptr) return false;
    v = p->b;
    return true;
  }
};

#endif
