// Sources of IPv4 address numbers that the network scanner walks. Every generator returns its
// terminal value (0 for all address generators) once it has nothing left.
//   kiv::phase_generator     runs the generators inserted into it one after the other
//   qbn::ip_gen_known_hosts  the known host ids that lie inside one subnet, ascending
#ifndef MRV_PROTOCOL_IP_GENERATORS_H
#define MRV_PROTOCOL_IP_GENERATORS_H

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "protocol/shared_tables.h"

namespace kiv {

template <typename T>
class generator_base {
 public:
  virtual ~generator_base() = default;
  virtual T terminal() const = 0;
  virtual void reset() = 0;
  virtual T gen() = 0;
};

// The phases are not owned. REQUIRES: at least one generator inserted before use.
template <typename T>
class phase_generator : public generator_base<T> {
 public:
  T terminal() const override { return phases_.back()->terminal(); }
  void reset() override {
    current_ = 0;
    for (generator_base<T>* g : phases_) g->reset();
  }
  T gen() override {
    for (; current_ < phases_.size(); ++current_) {
      T v = phases_[current_]->gen();
      if (v != phases_[current_]->terminal()) return v;
    }
    return terminal();
  }
  virtual void insert(generator_base<T>& g) { phases_.push_back(&g); }

 private:
  std::vector<generator_base<T>*> phases_;
  std::size_t current_ = 0;
};

}  // namespace kiv

namespace qbn {

class ip_gen_known_hosts : public kiv::generator_base<unsigned int> {
 public:
  ip_gen_known_hosts() = default;
  ip_gen_known_hosts(const ip_gen_known_hosts&) = delete;
  ip_gen_known_hosts& operator=(const ip_gen_known_hosts&) = delete;

  // Network number and mask from a subnet (prefix lengths above 32 count as 32), then reset.
  void init(const subnet_type& s);
  unsigned int terminal() const override { return 0; }
  // Back to the smallest known number; needed after the set changed.
  void reset() override { position_ = known.begin(); }
  unsigned int gen() override;
  // Replaces the known set by the hexadecimal host ids of directory/file_name, separated by
  // white space, up to the first word that is no id; 0 is dropped. The directory is made
  // (mode 0777 before the creation mask) when it is missing; a missing or unreadable file
  // leaves the set empty. Nothing is reported.
  void load(const std::string& directory, const std::string& file_name);

  unsigned int network = 0;
  unsigned int mask = 0;
  std::set<unsigned int> known;

 private:
  std::set<unsigned int>::const_iterator position_ = known.begin();
};

}  // namespace qbn

#endif
