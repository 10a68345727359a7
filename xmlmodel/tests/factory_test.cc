// Element classes and the factory: registration, duplicates, lookups, node creation, the
// start-up initialisation and clearing. Classes of their own in a factory of their own, so
// that the global sample schema stays as it is.
#include "xmlmodel/factory.h"

#include <memory>

#include "xmlmodel/tests/test_util.h"

namespace sample {
namespace factory_test {

using kivxml::cls_obj;
using kivxml::factory;
using kivxml::node;

using first_t = kivxml::numeric_base<2001>;
using second_t = kivxml::integer_base<2002>;
using third_t = kivxml::text_base<2003>;
using never_t = kivxml::boolean_base<2004>;

class FactoryTest : public SchemaTest {};

TEST_F(FactoryTest, ClassObjectsShareTheStaticsOfTheirClass) {
  // This class is put into no factory, so its id is still 0 and its doc text empty; constructing
  // the class object sets the names alone.
  cls_obj<never_t> c("never", "nev");
  EXPECT_EQ(c.get_index(), 0);
  EXPECT_STREQ(c.get_doc(), "");
  EXPECT_STREQ(c.get_classname(), "never");
  EXPECT_STREQ(c.get_tag(), "nev");
  EXPECT_EQ(never_t().idx(), 0);

  // The clone is taken before the id is set and outlives its original, yet it sees 77. The id is
  // held once per node class, not in each class object, so a change through one of them reaches c,
  // the clone and new nodes alike.
  std::unique_ptr<kivxml::cls_obj_base> copy;
  {
    cls_obj<never_t> other("never", "nev");
    copy.reset(other.clone());
    other.set_index_here(77);
  }
  EXPECT_EQ(c.get_index(), 77);
  EXPECT_EQ(copy->get_index(), 77);
  EXPECT_STREQ(copy->get_tag(), "nev");
  std::unique_ptr<node> n(copy->get_gen()());
  EXPECT_NE(dynamic_cast<never_t*>(n.get()), nullptr);
  EXPECT_EQ(n->idx(), 77);
  EXPECT_NE(cls_obj<first_t>::_index, 77);  // other classes keep their own
}

TEST_F(FactoryTest, LookupsAndCreationOfRegisteredClasses) {
  factory f;
  // The class object is a temporary, so what the factory keeps must not refer to it. Inserting
  // also sets the id and the doc text of the class.
  f.insert(cls_obj<first_t>("first", "first"), 2001, "doc of first");
  EXPECT_EQ(f.name2index("first"), 2001);
  EXPECT_STREQ(f.get_cls_obj("first")->get_doc(), "doc of first");
  EXPECT_EQ(first_t().idx(), 2001);

  weight_t parent;
  // The factory sets the parent pointer but does not add the node to the parent, so the caller
  // owns the result.
  std::unique_ptr<node> a(f.gen("first", &parent));
  std::unique_ptr<node> b(f.gen(2001, nullptr));
  EXPECT_NE(dynamic_cast<first_t*>(a.get()), nullptr);
  EXPECT_EQ(a->parent, &parent);
  EXPECT_EQ(b->parent, nullptr);
  EXPECT_NE(a.get(), b.get());
}

TEST_F(FactoryTest, UnknownNamesAndIdsRaiseTheirErrors) {
  factory f;
  f.insert(cls_obj<first_t>("first", "first"), 2001, "");
  EXPECT_EQ(message_of([&] { f.gen("nope", nullptr); }),
            "bad string value: factory::name2index('nope')");
  // An unknown id is reported as a bad string value too, so a handler for bad_index_value would
  // miss it.
  EXPECT_EQ(message_of([&] { f.gen(4242, nullptr); }),
            "bad string value:factory::gen: undefined index: 4242");
  EXPECT_THROW(f.get_cls_obj("nope"), kivxml::error::bad_string_value);
  EXPECT_THROW(f.name2index(nullptr), kivxml::error::bad_string_value);
}

// A name leads to an id and the id to a class. Once 2001 stands for the second class, the
// untouched name "first" still leads to 2001 and therefore makes a second_t as well.
TEST_F(FactoryTest, ADuplicateIdIsReportedAndTheLaterClassWins) {
  factory f;
  f.insert(cls_obj<first_t>("first", "first"), 2001, "");
  EXPECT_EQ(stderr_of([&] { f.insert(cls_obj<second_t>("second", "second"), 2001, ""); }),
            "kivxml::factory::insert: serious problem! duplicate index 2001, class second.\n");
  std::unique_ptr<node> by_id(f.gen(2001, nullptr));
  std::unique_ptr<node> by_old_name(f.gen("first", nullptr));
  EXPECT_NE(dynamic_cast<second_t*>(by_id.get()), nullptr);
  EXPECT_NE(dynamic_cast<second_t*>(by_old_name.get()), nullptr);
}

// The reverse case: the name now leads to 2003, while 2001 keeps its class and can still be
// generated by id.
TEST_F(FactoryTest, ADuplicateClassNameIsReportedAndRepointed) {
  factory f;
  f.insert(cls_obj<first_t>("first", "first"), 2001, "");
  EXPECT_EQ(stderr_of([&] { f.insert(cls_obj<third_t>("first", "third"), 2003, ""); }),
            "kivxml::factory::insert: serious problem! duplicate classname: 'first'.\n");
  EXPECT_EQ(f.name2index("first"), 2003);
  std::unique_ptr<node> old(f.gen(2001, nullptr));
  EXPECT_NE(dynamic_cast<first_t*>(old.get()), nullptr);
}

// Id and tag belong to the node class and survive, so nodes can still be made directly, and the
// same class can be registered again.
TEST_F(FactoryTest, ClearForgetsClassesButNotTheirStatics) {
  factory f;
  f.insert(cls_obj<third_t>("third", "third"), 2003, "");
  f.clear();
  EXPECT_THROW(f.name2index("third"), kivxml::error::bad_string_value);
  EXPECT_EQ(cls_obj<third_t>::_index, 2003);
  EXPECT_STREQ(cls_obj<third_t>::_tag, "third");
  f.insert(cls_obj<third_t>("third", "third"), 2003, "");
  EXPECT_EQ(f.name2index("third"), 2003);
}

TEST_F(FactoryTest, InitialisationFillsTablesOnceAndTerminationEmptiesThem) {
  kivxml::cls_obj_base* settings = kivxml::global_factory.get_cls_obj("settings");
  kivxml::cls_obj_base* mode = kivxml::global_factory.get_cls_obj("settings_mode");
  kivxml::cls_obj_base* points = kivxml::global_factory.get_cls_obj("points");
  ASSERT_EQ(settings_cls::_mapper.size(), 3u);
  // A repeated call must leave the three rows as they are instead of appending them again.
  settings->init_node_class();
  EXPECT_EQ(settings_cls::_mapper.size(), 3u);

  settings->term_node_class();
  mode->term_node_class();
  points->term_node_class();
  EXPECT_TRUE(settings_cls::_mapper.empty());
  EXPECT_TRUE(settings_mode_t::_tags.empty());
  // Terminating empties the tables but leaves the child id of a container in place.
  EXPECT_EQ(points_t::_child_index, 1020);

  // The next generation fills them again, with the same rows and slots.
  std::unique_ptr<node> s(kivxml::global_factory.gen("settings", nullptr));
  std::unique_ptr<node> m(kivxml::global_factory.gen(1041, nullptr));
  EXPECT_EQ(settings_cls::_mapper.size(), 3u);
  EXPECT_EQ(settings_cls::_mapper["scale"], 1042);
  EXPECT_EQ(settings_mode_t::_tags["DISTORT"], 2);
  auto* typed = static_cast<settings_cls*>(s.get());
  typed->scale->set(4.0);
  // Rows alone would not prove that the slots work, so a member is created and compared with the
  // child that the structure owns.
  EXPECT_EQ(typed->children.front().get(), typed->scale.get());
}

}  // namespace
}  // namespace sample
