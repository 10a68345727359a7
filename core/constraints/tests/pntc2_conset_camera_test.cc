/*
 * Checks how a camera constraint set moves its camera paths under a transform, averages their
 * enabled entries, finds an up direction and prints a table, and how the progress message talks to
 * a logger. The set tests each build a fresh camera_set, whose constructor fills both paths and
 * then calls update_statistics, so sums and centres exist before the checks read them. The message
 * test uses a recording_logger and looks up each piece by the id that the message kept.
 */
#include "core/constraints/pntc2_conset_camera.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/objects/ph_error.h"

namespace pntc2_conset_camera_test {

constexpr double kTight = 1e-12;

// Two cameras under identity constraints, three enabled positions each and one disabled.
struct camera_set {
  // The cameras in set point into these two arrays, so a camera_set has to stay where it was
  // built.
  pntc2::pos_constraint_id pos[2];
  pntc2::rot_constraint_id rot[2];
  pntc2::conset_camera set;
  camera_set() {
    for (int k = 0; k < 2; ++k) {
      pntc2::conset_camera::camera& c = set.cameras[k];
      c.pos = &pos[k];
      c.rot = &rot[k];
      c.pos_path.entries.resize(4);
      c.rot_path.entries.resize(4);
      for (int f = 0; f < 4; ++f) {
        c.pos_path.entries[f].pos_orig = ph::vec3{1.0 * f, 2.0 * k, 1};
        // The value -7 occurs in no original position or its double, so an entry that transform
        // skips can be told from one it moved.
        c.pos_path.entries[f].pos_trf = ph::vec3{-7, -7, -7};
        c.pos_path.entries[f].enabled = c.rot_path.entries[f].enabled = f < 3;
      }
      c.update_statistics();
    }
  }
};

TEST(ConsetCameraTest, TransformMovesEnabledPositionsOnly) {
  const struct {
    const char* name;
    pntc2::trf3 a;
    double factor;
  } cases[] = {
      {"identity", pntc2::trf3::identity(), 1},
      {"scale 2", {2 * ph::mat3::identity(), ph::vec3{}}, 2},
  };
  for (const auto& cs : cases) {
    camera_set s;
    s.set.transform(cs.a);
    for (const auto& [k, c] : s.set.cameras) {
      for (int f = 0; f < 4; ++f) {
        const ph::vec3 want =
            f < 3 ? cs.factor * c.pos_path.entries[f].pos_orig : ph::vec3{-7, -7, -7};
        EXPECT_EQ(c.pos_path.entries[f].pos_trf, want) << cs.name << " frame " << f;
      }
      EXPECT_NEAR(c.rot_path.trf.w, 1, kTight) << cs.name;
      EXPECT_NEAR(c.rot_path.trf.v * c.rot_path.trf.v, 0, kTight) << cs.name;
      EXPECT_EQ(c.pos_path.center_, cs.factor * c.pos_path.center_orig) << cs.name;
    }
  }
}

TEST(ConsetCameraTest, StatisticsOverEnabledEntries) {
  camera_set s;
  const auto& c = s.set.cameras.at(1);
  EXPECT_EQ(c.pos_path.sum_of_weights_, 3);
  EXPECT_EQ(c.rot_sum_of_weights, 3);
  // Camera 1 has enabled positions (0,2,1), (1,2,1) and (2,2,1), which average to x = 1 and y = 2;
  // counting the disabled fourth would give x = 1.5.
  EXPECT_LT(std::abs(c.pos_path.center_orig[0] - 1), kTight);
  EXPECT_LT(std::abs(c.pos_path.center_orig[1] - 2), kTight);
}

TEST(ConsetCameraTest, PolarVectorWithoutSequenceCameraFallsBackToUp) {
  camera_set s;
  for (auto& [k, c] : s.set.cameras) c.is_sequence = false;
  EXPECT_EQ(s.set.get_avg_polar_vector(), (ph::vec3{0, 1, 0}));
}

TEST(ConsetCameraTest, TableNamesEveryCamera) {
  camera_set s;
  std::ostringstream os;
  s.set.to_tab(os);
  EXPECT_NE(os.str().find("conset_camera"), std::string::npos);
  EXPECT_NE(os.str().find("constraint.dist(samples)"), std::string::npos);
}

// A logger that keeps the message pieces it is handed.
struct recording_logger : ph::logger_ignore {
  std::vector<std::string> texts;
  std::vector<int> values;
  std::string format;
  int append_msg(const std::string& t) override {
    texts.push_back(t);
    // Both vectors grow together, so one id is valid for a text as well as a number.
    values.push_back(0);
    return static_cast<int>(texts.size()) - 1;
  }
  void format_msg(const std::string& f, int& id0, int& id1) override {
    format = f;
    id0 = append_msg(std::string("%i"));
    id1 = append_msg(std::string("%i"));
  }
  void set_msg(int id, const std::string& t) override { texts.at(id) = t; }
  void set_msg(int id, int v) override { values.at(id) = v; }
};

TEST(ConsetCameraTest, MessageHandsTheLoggerItsPieces) {
  recording_logger l;
  pntc2::message m(l);
  m.init();
  m.set_num_attempts_scale(12);
  m.set_attempt_scale(3);
  EXPECT_EQ(l.texts.at(m.i_text), "\nConstraints");
  EXPECT_EQ(l.format, " [scale: %i/%i]");
  EXPECT_EQ(l.values.at(m.i_attempt), 3);
  EXPECT_EQ(l.values.at(m.i_num_attempts), 12);
  EXPECT_EQ(l.texts.at(m.i_done), "");
  m.done();
  EXPECT_EQ(l.texts.at(m.i_done), " ...done");
  // The flag is global, so it has to go back to 0 before other tests run; the last check also
  // shows that a cancellation does not stick.
  ph::cancel_flag = 1;
  EXPECT_THROW(m.check_if_cancelled(), ph::cancelled);
  ph::cancel_flag = 0;
  EXPECT_NO_THROW(m.check_if_cancelled());
}

}  // namespace
