// A lens-distortion model plug-in for the loader tests: the model name comes from a compile
// definition, and switches make the library fail the ways a broken one can. PLUGIN_RAISES_IN
// names the call that throws: "create" (the create function, a bare int) or "getModelName".
// Its one parameter "scale" stretches positions about the centre.
#include <cstring>
#include <stdexcept>
#include <string>

#include "lens/mrv4_ld_plugin.h"

#ifndef PLUGIN_RAISES_IN
#define PLUGIN_RAISES_IN ""
#endif

namespace {

bool raises_in(const char* call) { return std::strcmp(PLUGIN_RAISES_IN, call) == 0; }

class test_model : public mrv4_ld_plugin {
 public:
  bool getModelName(char* name) override {
    if (raises_in("getModelName")) throw std::runtime_error("getModelName broke");
    std::strcpy(name, PLUGIN_MODEL_NAME);
    return true;
  }
  bool getNumParameters(int& n) override {
    n = 1;
    return true;
  }
  bool getParameterName(int i, char* name) override {
    if (i != 0) return false;
    std::strcpy(name, "scale");
    return true;
  }
  bool getParameterType(const char* name, mrv4_ldp_ptype& type) override {
    if (std::strcmp(name, "scale") != 0) return false;
    type = mrv4_ldp_adjustable_double;
    return true;
  }
  bool getParameterDefaultValue(const char* name, double& v) override {
    if (std::strcmp(name, "scale") != 0) return false;
    v = 1.0;
    return true;
  }
  using mrv4_ld_plugin::getParameterDefaultValue;
  bool getParameterRange(const char* name, double& min, double& max) override {
    if (std::strcmp(name, "scale") != 0) return false;
    min = 0.5;
    max = 2.0;
    return true;
  }
  bool setParameterValue(const char* name, double v) override {
    if (std::strcmp(name, "scale") != 0) return false;
    scale_ = v;
    return true;
  }
  using mrv4_ld_plugin::setParameterValue;
  bool initializeParameters() override { return true; }
  bool undistort(double x0, double y0, double& x1, double& y1) override {
    x1 = 0.5 + (x0 - 0.5) * scale_;
    y1 = 0.5 + (y0 - 0.5) * scale_;
    return true;
  }
  using mrv4_ld_plugin::distort;
  bool distort(double x0, double y0, double& x1, double& y1) override {
    x1 = 0.5 + (x0 - 0.5) / scale_;
    y1 = 0.5 + (y0 - 0.5) / scale_;
    return true;
  }

 private:
  double scale_ = 1.0;
};

}  // namespace

extern "C" {

mrv4_ld_plugin* mrv4ldp_create_fct() {
  if (raises_in("create")) throw 1;
#ifdef PLUGIN_CREATE_NULL
  return nullptr;
#else
  return new test_model;
#endif
}

#ifndef PLUGIN_NO_DESTROY
void mrv4ldp_destroy_fct(mrv4_ld_plugin* p) { delete p; }
#endif
}
