// A logger for the tests of the stages: it keeps the message items in order of their ids
// (appended texts, set texts and numbers as text) and counts the frames and point groups
// reported.
#ifndef MRV_CORE_CONTEXT_TESTS_RECORDING_LOGGER_H
#define MRV_CORE_CONTEXT_TESTS_RECORDING_LOGGER_H

#include <map>
#include <string>
#include <vector>

#include "core/objects/ph_logger.h"

class recording_logger : public ph::logger_ignore {
 public:
  int new_msg(ph::msg_type_enum) override { return next(""); }
  int append_msg(const std::string& text) override { return next(text); }
  int append_msg(int value) override { return next(std::to_string(value)); }
  int append_msg(double value) override { return next(std::to_string(value)); }
  void set_msg(int id, const std::string& text) override { items[id] = text; }
  void set_msg(int id, int value) override {
    items[id] = std::to_string(value);
    int_sets.emplace_back(id, value);
  }
  void set_msg(int id, double value) override { items[id] = std::to_string(value); }
  // The format is kept as a item of its own; its fields follow it, empty until set.
  void format_msg(const std::string& f, int& a) override {
    next(f);
    a = next("");
  }
  void format_msg(const std::string& f, int& a, int& b) override {
    next(f);
    a = next("");
    b = next("");
  }
  void format_msg(const std::string& f, int& a, int& b, int& c, int& d) override {
    next(f);
    a = next("");
    b = next("");
    c = next("");
    d = next("");
  }
  void insert_sb(const ph::sb_ref&, ph::logger_sb_reliability_enum,
                 ph::logger_sb_function_enum) override {
    ++n_sb;
  }
  void insert_sb(const ph::sb_ref&) override { ++n_sb; }
  void insert_pg(int, const ph_pgruppe&, const ph::pginfo&) override { ++n_pg; }

  // Every item in id order.
  std::string text() const {
    std::string s;
    for (const auto& [id, t] : items) s += t;
    return s;
  }
  bool has(const std::string& t) const {
    for (const auto& [id, p] : items)
      if (p == t) return true;
    return false;
  }

  // Field k (1 for the first) of the last item with the text f; "?" when there is none.
  std::string field(const std::string& f, int k) const {
    int id = -1;
    for (const auto& [i, p] : items)
      if (p == f) id = i;
    const auto it = items.find(id + k);
    return id < 0 || it == items.end() ? "?" : it->second;
  }

  std::map<int, std::string> items;
  std::vector<std::pair<int, int>> int_sets;  // every set_msg with a number: (id, value)
  int n_sb = 0;
  int n_pg = 0;

 private:
  int next(const std::string& t) {
    const int id = static_cast<int>(items.size()) + 1;
    items[id] = t;
    return id;
  }
};

#endif
