/*
 * One function-local static factory, shared by all threads, yields each thread's own covering.
 */
#include "numerics/uebersaehung.h"

#include "sth/sth_per_thread.h"

uebersaehung_so3_m_zwiebel<ph_u_types>& thread_rotation_covering() {
  static sth_specific_factory<uebersaehung_so3_m_zwiebel<ph_u_types>> factory;
  return *factory;
}
