// Copies of a clone_ptr own clones; a holder refuses an object of another family.
#include "util/kiv_clone_ptr.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv_clone_ptr_test {

// The virtual destructor makes deletion through a shape pointer valid for the derived classes.
struct shape {
  virtual ~shape() = default;
  virtual shape* clone() const = 0;
  int size = 0;
};
struct square : shape {
  square* clone() const override { return new square(*this); }
};
struct circle : shape {
  circle* clone() const override { return new circle(*this); }
};

TEST(KivClonePtr, CopiesAreDeepAndEmptyStaysEmpty) {
  kiv::clone_ptr<shape> a(new square);
  a->size = 3;
  // The copy must be another object of the same dynamic type: changing its size to 4 leaves 3 in
  // the original, and the cast to square succeeds.
  kiv::clone_ptr<shape> b = a;
  ASSERT_TRUE(b);
  EXPECT_NE(a.get(), b.get());
  b->size = 4;
  EXPECT_EQ(a->size, 3);
  EXPECT_NE(dynamic_cast<square*>(b.get()), nullptr);

  kiv::clone_ptr<shape> empty;
  b = empty;
  EXPECT_FALSE(b);
  std::vector<kiv::clone_ptr<shape>> v(2);
  v[1].reset(new circle);
  v.resize(5);  // moved holders keep working
  EXPECT_TRUE(v[1]);
  EXPECT_FALSE(v[4]);
}

TEST(KivClonePtr, HolderCopiesOnlyItsOwnFamily) {
  kiv::cloneable<shape, square> sq;
  sq.value().size = 7;
  kiv::clone_ptr<kiv::cloneable_base<shape>> p(sq.clone());
  EXPECT_EQ(p->obj().size, 7);
  square other;
  other.size = 9;
  *p = other;
  EXPECT_EQ(p->obj().size, 9);
  const circle c;
  // The holder was made for a square, so a circle is refused with an exception and the 9 assigned
  // before must survive it.
  EXPECT_THROW(*p = c, std::bad_cast);
  EXPECT_EQ(p->obj().size, 9);
}

}  // namespace
