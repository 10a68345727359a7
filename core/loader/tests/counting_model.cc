/*
 * Feeds one log, shared by the whole program, from every counting model object, so a test can see
 * what the database and the loader did with models it never holds itself. Setters append to the
 * log, and two switches and k1 steer undistort. Call reset_models before a test and clear_models
 * after it; log() gives a reference to the same object each time.
 */
#include "core/loader/tests/counting_model.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "core/objects/ph_error.h"
#include "lens/ldp_database.h"
#include "lens/mrv4_ld_plugin.h"

namespace loader_test {

namespace {

model_log the_log;

class counting_model : public mrv4_ld_plugin {
 public:
  counting_model() { ++the_log.created; }
  ~counting_model() override { ++the_log.destroyed; }

  bool getModelName(char* name) override {
    std::strcpy(name, kCountingModel);
    return true;
  }
  bool getNumParameters(int& n) override {
    n = 1;
    return true;
  }
  bool getParameterName(int, char* name) override {
    std::strcpy(name, "k1");
    return true;
  }
  bool getParameterType(const char*, mrv4_ldp_ptype& type) override {
    type = mrv4_ldp_adjustable_double;
    return true;
  }
  using mrv4_ld_plugin::getParameterDefaultValue;
  bool getParameterDefaultValue(const char*, double& v) override {
    v = 0.0;
    return true;
  }
  bool getParameterRange(const char*, double& lo, double& hi) override {
    lo = -1.0;
    hi = 1.0;
    return true;
  }
  // k1 is stored before the flag goes up. The count is raised first, so it starts at 1 and a
  // cancel_at_k1 of 0 matches no setting.
  bool setParameterValue(const char* name, double v) override {
    record(name, v);
    if (std::strcmp(name, "k1") == 0) {
      k1 = v;
      if (++the_log.k1_sets == the_log.cancel_at_k1) ph::cancel_flag = 1;
    }
    return true;
  }
  // The quotes here and the "int " below let a test tell from the log which overload was called.
  bool setParameterValue(const char* name, const char* v) override {
    record(name, std::string("'") + v + "'");
    return true;
  }
  bool setParameterValue(const char* name, int v) override {
    record(name, "int " + std::to_string(v));
    return true;
  }
  bool setParameterValue(const char* name, bool v) override {
    record(name, v ? "true" : "false");
    if (std::strcmp(name, "refuse") == 0) refuse = v;
    if (std::strcmp(name, "nan") == 0) nan = v;
    return true;
  }
  bool initializeParameters() override {
    ++the_log.initialized;
    return true;
  }
  bool undistort(double x0, double y0, double& x1, double& y1) override {
    // A refusal leaves x1 and y1 untouched, whereas the NaN case reports success, so a caller has
    // to look at the values too.
    if (refuse) return false;
    if (nan) {
      x1 = y1 = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    x1 = 0.5 + (1.0 + k1) * (x0 - 0.5);
    y1 = 0.5 + (1.0 + k1) * (y0 - 0.5);
    return true;
  }
  // The identity, not the inverse of undistort once k1 differs from 0.
  bool distort(double x0, double y0, double& x1, double& y1) override {
    x1 = x0;
    y1 = y0;
    return true;
  }

  double k1 = 0.0;
  bool refuse = false;
  bool nan = false;

 private:
  template <typename T>
  static void record(const char* name, const T& v) {
    std::ostringstream os;
    os << name << "=" << v;
    the_log.calls.push_back(os.str());
  }
};

}  // namespace

void reset_models() {
  ph::ldp::database::clear();
  ph::ldp::database::register_builtins();
  ph::ldp::database::insert_builtin(ph::ldp::create_func<counting_model>(),
                                    &ph::ldp::create_func<counting_model>,
                                    &ph::ldp::destroy_func<counting_model>);
  // Cleared last, so that objects constructed during registration don't count in the test.
  the_log = model_log{};
}

void clear_models() { ph::ldp::database::clear(); }

model_log& log() { return the_log; }

// A model of another class makes the cast throw std::bad_cast; model must not be null.
double k1_of(mrv4_ld_plugin* model) { return dynamic_cast<counting_model&>(*model).k1; }

bool undistort(mrv4_ld_plugin* model, double x, double y, double& x1, double& y1) {
  return model->undistort(x, y, x1, y1);
}

}  // namespace loader_test
