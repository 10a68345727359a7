// ph::logger_base: the calculation core's reporting interface. Every stage reports frames,
// point groups, progress counts and message pieces through it; the calculation relies on no
// answer beyond the ids it returns. ph::logger_ignore, the one the node passes, does nothing
// and answers neutrally (counts 0, totals 1, ids 0, empty texts).
#ifndef MRV_CORE_OBJECTS_PH_LOGGER_H
#define MRV_CORE_OBJECTS_PH_LOGGER_H

#include <cstdint>
#include <string>

#include "core/objects/ph_motion.h"
#include "core/objects/ph_sbuendel.h"

// Declared only, as the interface takes these types by reference; a logger that looks inside them
// has to include their definitions.
class ph_context;
class ph_pgruppe;

namespace ph {

class pginfo;
class constraint_info;

// These enums name no values, so a value other than zero has to come from a cast. The fixed 32-bit
// type makes every such number a valid value.
enum logger_sb_reliability_enum : std::int32_t {};
enum logger_sb_function_enum : std::int32_t {};
enum msg_type_enum : std::int32_t {};

// Purely abstract apart from the destructor. A function added here must also be added to
// logger_ignore, which otherwise becomes abstract itself and can no longer be created. A logger
// that overrides only some overloads of a name hides the others from calls made through its own
// type.
class logger_base {
 public:
  // Virtual, so that a logger can be deleted through a pointer to the base; the body is in
  // ph_logger.cc.
  virtual ~logger_base();

  // Plain calls without a guard object: the caller has to pair them itself, also on paths left by
  // an exception.
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual void init_structure(const ph_context& context) = 0;

  // ---- Frames, bundle sequences, point groups ----------------------------------------------
  virtual void insert_sb(const sb_ref& ref, logger_sb_reliability_enum reliability,
                         logger_sb_function_enum function) = 0;
  // A separate function and not a default argument, so each logger decides for itself how to
  // report a bundle that comes without reliability and function.
  virtual void insert_sb(const sb_ref& ref) = 0;
  virtual void insert_sbs(const sbs_ref& ref) = 0;
  virtual void insert_sbs_calculated(const sbs_ref& ref) = 0;
  virtual void set_postfilter_info(const sb_ref& ref, const vec3& x) = 0;
  virtual void insert_hsp(const sb_ref& ref, const vec3& x) = 0;
  virtual void insert_n_relax(const sb_ref& ref, int n) = 0;
  virtual void insert_pg(int i_pg, const ph_pgruppe& pg, const pginfo& pgi) = 0;
  virtual void insert_p(int i_pg, int i_p, const ph_pgruppe& pg) = 0;
  virtual void erase_p(int i_pg, int i_p) = 0;

  // ---- Progress ----------------------------------------------------------------------------
  virtual int get_i_pg_current() const = 0;
  virtual void set_i_pg_current(int i_pg, bool flag) = 0;
  // Total and current are set independently of each other, and the _ft and _pf pairs are separate
  // too; nothing in the interface ties a current count to its total.
  virtual void set_num_sb_total_ft(int n) = 0;
  virtual void set_num_sb_current_ft(int n) = 0;
  virtual int get_num_sb_total_ft() const = 0;
  virtual int get_num_sb_current_ft() const = 0;
  virtual void set_num_sb_total_pf(int n) = 0;
  virtual void set_num_sb_current_pf(int n) = 0;
  virtual int get_num_sb_total_pf() const = 0;
  virtual int get_num_sb_current_pf() const = 0;
  virtual void insert_ci(int i_kgs, const constraint_info& ci) = 0;

  // ---- Messages built from pieces: the returned ids name the pieces ------------------------
  virtual void clear_msg() = 0;
  virtual int size_msg() const = 0;
  virtual int new_msg(msg_type_enum type) = 0;
  virtual void delete_msg(int id) = 0;
  // The argument type picks the overload. A float goes to double and a bool to int, but a long or
  // std::size_t fits int and double equally well and does not compile without a cast.
  virtual int append_msg(const std::string& text) = 0;
  virtual int append_msg(int value) = 0;
  virtual int append_msg(double value) = 0;
  virtual void set_msg(int id, const std::string& text) = 0;
  virtual void set_msg(int id, int value) = 0;
  virtual void set_msg(int id, double value) = 0;
  // The number of id arguments selects the overload, from one to four. The ids are results, so
  // callers pass int variables, and an implementation has to assign each of them.
  virtual void format_msg(const std::string& format, int& id0) = 0;
  virtual void format_msg(const std::string& format, int& id0, int& id1) = 0;
  virtual void format_msg(const std::string& format, int& id0, int& id1, int& id2) = 0;
  virtual void format_msg(const std::string& format, int& id0, int& id1, int& id2,
                          int& id3) = 0;
  virtual int check_out_msg(int id) = 0;
  // A return type cannot select an overload, so each kind of value has a function name of its own,
  // unlike append_msg and set_msg.
  virtual std::string check_out_msg_string(int id) = 0;
  virtual int check_out_msg_int(int id) = 0;
  virtual double check_out_msg_double(int id) = 0;
  virtual void check_in_msg(int id) = 0;
  virtual void set_error_code(int code) = 0;
  virtual void unpost_when_done(bool flag) = 0;

 protected:
  // Protected, so that only derived loggers can use them: code holding two base references cannot
  // assign one logger to the other and copy just the base part.
  logger_base() = default;
  logger_base(const logger_base&) = default;
  logger_base& operator=(const logger_base&) = default;
};

// The silent logger.
class logger_ignore : public logger_base {
 public:
  // Gives no mutual exclusion, so code using this logger must not count on lock to protect data of
  // its own.
  void lock() override {}
  void unlock() override {}
  void init_structure(const ph_context&) override {}
  void insert_sb(const sb_ref&, logger_sb_reliability_enum, logger_sb_function_enum) override {}
  void insert_sb(const sb_ref&) override {}
  void insert_sbs(const sbs_ref&) override {}
  void insert_sbs_calculated(const sbs_ref&) override {}
  void set_postfilter_info(const sb_ref&, const vec3&) override {}
  void insert_hsp(const sb_ref&, const vec3&) override {}
  void insert_n_relax(const sb_ref&, int) override {}
  void insert_pg(int, const ph_pgruppe&, const pginfo&) override {}
  void insert_p(int, int, const ph_pgruppe&) override {}
  void erase_p(int, int) override {}
  // Nothing is stored: after set_i_pg_current(3, true) this still returns 0.
  int get_i_pg_current() const override { return 0; }
  void set_i_pg_current(int, bool) override {}
  void set_num_sb_total_ft(int) override {}
  void set_num_sb_current_ft(int) override {}
  // One and not zero, so that a progress fraction of current over total comes out as 0 / 1 = 0 and
  // never divides by zero.
  int get_num_sb_total_ft() const override { return 1; }
  int get_num_sb_current_ft() const override { return 0; }
  void set_num_sb_total_pf(int) override {}
  void set_num_sb_current_pf(int) override {}
  int get_num_sb_total_pf() const override { return 1; }
  int get_num_sb_current_pf() const override { return 0; }
  void insert_ci(int, const constraint_info&) override {}
  void clear_msg() override {}
  int size_msg() const override { return 0; }
  // Every message and piece gets the same id, so callers cannot use the ids to tell pieces apart.
  int new_msg(msg_type_enum) override { return 0; }
  void delete_msg(int) override {}
  int append_msg(const std::string&) override { return 0; }
  int append_msg(int) override { return 0; }
  int append_msg(double) override { return 0; }
  void set_msg(int, const std::string&) override {}
  void set_msg(int, int) override {}
  void set_msg(int, double) override {}
  // Assigns the ids although nothing is formatted, because the caller's variables may be
  // uninitialised and are often handed back to set_msg or delete_msg.
  void format_msg(const std::string&, int& a) override { a = 0; }
  void format_msg(const std::string&, int& a, int& b) override { a = b = 0; }
  void format_msg(const std::string&, int& a, int& b, int& c) override { a = b = c = 0; }
  void format_msg(const std::string&, int& a, int& b, int& c, int& d) override {
    a = b = c = d = 0;
  }
  int check_out_msg(int) override { return 0; }
  std::string check_out_msg_string(int) override { return std::string(); }
  int check_out_msg_int(int) override { return 0; }
  double check_out_msg_double(int) override { return 0; }
  void check_in_msg(int) override {}
  void set_error_code(int) override {}
  void unpost_when_done(bool) override {}
};

}  // namespace ph

#endif
