// mrv4_ld_plugin: the one interface of every lens-distortion model, built in or loaded from a
// plug-in library. Positions are whatever the caller passes (the node passes unit filmback
// coordinates); undistort maps distorted to undistorted, distort the other way. Results named
// bool are true on success. The declaration order of the virtual operations is the layout of
// the operation table a plug-in's model class must present: never reorder or insert.
#ifndef MRV_LENS_MRV4_LD_PLUGIN_H
#define MRV_LENS_MRV4_LD_PLUGIN_H

// The interface version shown for every registered model.
#define MRV4_LD_PLUGIN_VERSION "1.0.8"

// Type of a model parameter, a 32-bit integer (a plug-in may answer any value); the project
// stores the same values for its lens parameters.
enum mrv4_ldp_ptype : int {
  mrv4_ldp_string = 0,
  mrv4_ldp_double = 1,
  mrv4_ldp_int = 2,
  mrv4_ldp_file = 3,
  mrv4_ldp_toggle = 4,
  mrv4_ldp_adjustable_double = 5,
};

// "STRING" ... "ADJUSTABLE_DOUBLE" as the project stores the type, and "string" ...
// "adjustable double" as a model description writes it; null for a value outside the six.
const char* mrv4_ldp_ptype_text(int type);
const char* mrv4_ldp_ptype_word(int type);

// Buffer sizes callers pass for names and for text defaults.
constexpr int mrv4_ldp_name_size = 256;
constexpr int mrv4_ldp_text_size = 1024;

class mrv4_ld_plugin {
 public:
  virtual ~mrv4_ld_plugin();

  // Description. REQUIRES: name buffers hold mrv4_ldp_name_size characters.
  virtual bool getModelName(char* name) = 0;
  virtual bool getNumParameters(int& n) = 0;
  virtual bool getParameterName(int i, char* name) = 0;
  virtual bool getParameterType(const char* name, mrv4_ldp_ptype& type) = 0;
  virtual bool getParameterDefaultValue(const char* name, double& v) = 0;
  // REQUIRES: v holds mrv4_ldp_text_size characters.
  virtual bool getParameterDefaultValue(const char* name, char* v);
  virtual bool getParameterDefaultValue(const char* name, int& v);
  virtual bool getParameterDefaultValue(const char* name, bool& v);
  virtual bool getParameterRange(const char* name, double& min, double& max) = 0;

  // Parameter values; initializeParameters after every complete pass, before mapping.
  virtual bool setParameterValue(const char* name, double v) = 0;
  virtual bool setParameterValue(const char* name, const char* v);
  virtual bool setParameterValue(const char* name, int v);
  virtual bool setParameterValue(const char* name, bool v);
  virtual bool initializeParameters() = 0;

  // Mapping. A model that refuses a position returns false and leaves x1, y1 as the caller
  // preset them.
  virtual bool undistort(double x0, double y0, double& x1, double& y1) = 0;
  virtual bool distort(double x0, double y0, double& x1, double& y1) = 0;
  // The base ignores the start value and forwards to the four-argument form.
  virtual bool distort(double x0, double y0, double x1_start, double y1_start, double& x1,
                       double& y1);

  // Derivatives. The base provides none.
  virtual bool providesParameterDerivatives();
  virtual bool calcParameterDerivatives(double x0, double y0, int n, double* derivatives);
  // d(undistorted)/d(distorted), row by output: m00 = dx1/dx0, m01 = dx1/dy0, ...
  virtual bool getJacobianMatrix(double x0, double y0, double& m00, double& m01, double& m10,
                                 double& m11);
  // Mixed second derivatives d2x1/dx0dy0, d2y1/dx0dy0 of undistort.
  virtual bool getTwistVector(double x0, double y0, double& t0, double& t1);

  // The box (xa, ya)-(xb, yb) of the image of the rectangle with corners (x0, y0), (x1, y1),
  // sampled nx times along x and ny times along y.
  virtual void getBoundingBoxUndistort(double x0, double y0, double x1, double y1, double& xa,
                                       double& ya, double& xb, double& yb, int nx, int ny);
  virtual void getBoundingBoxDistort(double x0, double y0, double x1, double y1, double& xa,
                                     double& ya, double& xb, double& yb, int nx, int ny);
};

// The two entry points a model plug-in library exports.
extern "C" {
typedef mrv4_ld_plugin* (*mrv4ldp_create_fct_type)();
typedef void (*mrv4ldp_destroy_fct_type)(mrv4_ld_plugin*);
}
#define MRV4LDP_CREATE_SYMBOL "mrv4ldp_create_fct"
#define MRV4LDP_DESTROY_SYMBOL "mrv4ldp_destroy_fct"

#endif
