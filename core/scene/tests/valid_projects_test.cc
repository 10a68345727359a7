// Valid projects of scene-gen that the calculation once ended in an internal error (a position
// outside a list, a frame moved while linked, a partner that is not there, a figure without its
// deviation, a fit that is no similarity, a fixed point moved, a direction of length zero) or in
// "an internal failure": each is solved now, or refused for the reason of the solve. A row runs
// the core's part of a job: the project as scene-gen writes it, points of weight 0 set as a
// modifier would set them, the job's random state, the load, the calculation, the store of the
// deviations and the figures. Every answer is judged by the scene's truth: within 1e-3 px
// noise-free or twice the noise, or at the figure the README gives for its class among the
// limits of the solve.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/context/ph_context.h"
#include "core/loader/accessor.h"
#include "core/loader/core_loader.h"
#include "core/loader/loader_error.h"
#include "core/scene/project_writer.h"
#include "numerics/num_random.h"

namespace valid_projects_test {

// The state of the thread's generator at the start of every job (seed 1103).
constexpr std::uint64_t kJobRandomState = 0x44F330E;

// scene-gen's binary project for `args` (no shell metacharacters); empty when it fails.
std::string scene_gen(const std::string& args) {
  const std::string command = std::string(SCENE_GEN_PATH) + " " + args + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int w = pclose(p);
  return WIFEXITED(w) && WEXITSTATUS(w) == 0 ? out : std::string();
}

struct answer {
  double dev = 0;
  int n = 0;
  bool failed = false;
  std::string failure;  // the failure's whole text, as a job's reason carries it
};

// The core's part of the job on the project of `args`, with the points (group, point) of
// weight 0.
answer solve(const std::string& args, const std::vector<std::pair<int, int>>& zero_weight) {
  answer a;
  ph::scene::ensure_schema();
  const std::string bytes = scene_gen(args);
  if (bytes.empty()) {
    a.failed = true;
    a.failure = "scene-gen failed";
    return a;
  }
  std::unique_ptr<mrv4xml::project_cls> tree(mrv4xml::gen_project_node());
  std::istringstream in(bytes);
  tree->read(in, true);
  for (const auto& [g, k] : zero_weight) tree->pgroups[g]->points[k]->weight->value = 0;
  mrv4xml::accessor acc;
  acc.init(tree.get());
  num::thread_random().state = kJobRandomState;
  ph::core_loader loader;
  ph::logstream log(nullptr);
  ph::logger_ignore logger;
  ph_context context(logger, log);
  try {
    loader.load(tree.get(), context, 0, ph::core_loader::points_survey, ph::UNDEFINED);
    context.settings().num_worker_threads = 1;
    context.calc_all_objects();
    std::unique_ptr<mrv4xml::project_cls> result(mrv4xml::gen_project_node());
    loader.store_structure(*result);
    loader.store_dev_filter_flags(*result);
    loader.store_deviations(*result);
    a.dev = acc.get_dev(*result);
    a.n = acc.num_frames_calculated(*result);
  } catch (const std::exception& e) {
    a.failed = true;
    a.failure = ph::error_text(e);
  }
  return a;
}

// The load's refusal of a secondary that belongs to another primary than the first, in the
// scene-gen projects of two or three pairs.
constexpr const char* kSecondaryOfAnotherPrimary =
    "mrv4xml::error: invalid stereo project in camera 3: the secondary of primary camera 2; the "
    "node pairs a secondary only with the first primary, camera 0 (one stereo pair per project)";

struct row {
  const char* id;
  const char* line;  // scene-gen's options
  std::vector<std::pair<int, int>> zero_weight;
  int n;                         // frames calculated
  const char* refused = nullptr;  // the reason of the solve when it fails for one
  // A figure the README gives for the row's class: the deviation in px is within `bound` of
  // it. Without a figure (0) the deviation is at most `bound`, or, without a bound, at most
  // the truth's bound of its line (truth_bound).
  double figure = 0;
  double bound = 0;
};

// The noise in px that a line asks scene-gen for (--sigma; 0 without).
double sigma_of(const std::string& line) {
  const std::string key = "--sigma ";
  const auto at = line.find(key);
  return at == std::string::npos ? 0.0 : std::stod(line.substr(at + key.size()));
}

// A right answer's deviation: 1e-3 px for a noise-free project, twice its sigma for a noisy
// one.
double truth_bound(const std::string& line) {
  const double sigma = sigma_of(line);
  return sigma > 0 ? 2 * sigma : 1e-3;
}

void PrintTo(const row& r, std::ostream* os) { *os << r.id; }

class ValidProject : public ::testing::TestWithParam<row> {};

TEST_P(ValidProject, IsSolvedOrRefusedForItsReason) {
  const row& r = GetParam();
  const answer a = solve(r.line, r.zero_weight);
  if (r.refused != nullptr) {
    EXPECT_TRUE(a.failed) << r.line;
    EXPECT_EQ(a.failure, r.refused) << r.line;
    return;
  }
  ASSERT_FALSE(a.failed) << r.line << ": " << a.failure;
  if (r.figure != 0) {
    EXPECT_NEAR(a.dev, r.figure, r.bound) << r.line;
  } else {
    EXPECT_LE(a.dev, r.bound != 0 ? r.bound : truth_bound(r.line)) << r.line;
  }
  EXPECT_EQ(a.n, r.n) << r.line;
}

// Classes of valid projects that the calculation's own stages answer off the truth, with the
// figures the README gives for them under "What it does not do", each beside the sibling that
// solves to the truth.
INSTANTIATE_TEST_SUITE_P(
    LimitsOfTheSolve, ValidProject,
    ::testing::Values(
        // The zoom camera that starts the scene: its two starting frames keep the lens's focal
        // length, and the finetuning ends while the zoom still creeps (near 0.6 px).
        row{"ZoomCameraThatStartsTheScene", "--kind free --zoom 1.3", {}, 24, nullptr, 0.5989,
            1e-4},
        // A zoom camera that joins a scene a free camera started recovers its zoom.
        row{"ZoomCameraThatJoinsTheScene", "--kind free --cameras 2 --zoom 1.3 --free-cameras 1",
            {}, 48},
        // Static camera-group points beside a motion-capture group: the smoothing of the
        // trajectories is the pass's last step, and the other cameras keep what it moved.
        row{"MotionCaptureSmoothingWithCameraPoints", "--kind mocap-locked --camera-points 30",
            {}, 144, nullptr, 0.127607, 1e-6},
        // Without camera-group points the finetuning after the smoothing solves the samples.
        row{"MotionCaptureWithoutCameraPoints", "--kind mocap-locked", {}, 144},
        // Zoom cameras standing still: the finetuning fits a fixed position's zoom against the
        // camera point group, which holds no points, and the zoom moves only with the camera's
        // distance from its pivot.
        row{"MotionCaptureZoomCamerasStandingStill", "--kind mocap-locked --zoom 1.1", {}, 144,
            nullptr, 0.322563, 1e-6},
        // The stereo pair's convergence scan smooths last as well.
        row{"MotionCaptureStereoSmoothing", "--kind mocap-stereo", {}, 96, nullptr, 0.0033,
            5e-5},
        // The nodal rig's own solve, whose scene constraints scale the group and the offset.
        row{"NodalRigOnItsOwnSolve", "--kind nodal-stereo", {}, 48, nullptr, 0.045867, 1e-6},
        row{"NodalRigOverTheFloorPlane", "--kind nodal-stereo --planes floor", {}, 48, nullptr,
            1.96, 0.005},
        // Surveyed points enter the rig's own solve at their world positions; at weight 0
        // they cost nothing.
        row{"NodalRigWithThreeSurveyedPoints", "--kind nodal-stereo --survey 3", {}, 48, nullptr,
            29.8, 0.05},
        row{"NodalRigWithThreeSurveyedPointsOfWeightZero", "--kind nodal-stereo --survey 3",
            {{0, 0}, {0, 1}, {0, 2}}, 48, nullptr, 0.029, 5e-4},
        // Four surveyed points: the ordinary start holds the primary eye's own centre.
        row{"NodalRigWithFourSurveyedPoints", "--kind nodal-stereo --survey 4", {}, 48, nullptr,
            9.94, 0.005},
        // The stereo pair beside it, free on its arc, solves.
        row{"StereoPairBesideTheNodalRig", "--kind stereo", {}, 48},
        // A stereo pair whose path is locked in one channel stays off its footage; locked in
        // all three it solves.
        row{"StereoPairLockedInOneChannel", "--kind stereo --lock y", {}, 48, nullptr, 0.505935,
            1e-6},
        row{"StereoPairLockedInThreeChannels", "--kind stereo --lock xyz", {}, 48},
        // A zoom camera on a circle: the finetuning's zoom step leaves the distance where it
        // is, and the zoom overshoots pass by pass.
        row{"ZoomCameraOnACircle", "--kind mocap-survey --zoom 1 --pcon circle", {}, 48, nullptr,
            46.7, 0.05},
        // The same zoom camera without the constraint solves.
        row{"ZoomCameraWithoutAConstraint", "--kind mocap-survey --zoom 1", {}, 48},
        // One stereo pair over the floor plane: the scene constraints leave the scale free
        // only about the floor's pivots and close it, so the secondary is placed at the grid
        // size's scale instead of measuring it.
        row{"StereoPairOverTheFloorPlane", "--kind stereo --frames 10 --points 16 --planes floor",
            {}, 20, nullptr, 0.537811, 1e-6},
        // The pair without the plane measures its scale from the offsets and solves.
        row{"StereoPairWithoutThePlane", "--kind stereo --frames 10 --points 16", {}, 20},
        // Two surveyed points of weight left, beside a camera on a locked path: the start on
        // the locked path places that camera alone, and a tripod keeps the turns of its own
        // fit, never aligned to the points; the other cameras stay uncalculated. With three
        // surveyed points the survey start places every camera.
        row{"EveryKindWithTwoSurveyedPointsOfWeight", "--kind all --seed 31710 --frames 16 "
            "--points 6", {{0, 0}, {0, 1}}, 40, nullptr, 33.8637, 1e-4},
        row{"EveryKindWithThreeSurveyedPointsOfWeight", "--kind all --seed 31710 --frames 16 "
            "--points 6", {{0, 0}}, 128},
        // Cameras on a plane with two rotation channels locked: the finetuning drives them off;
        // on the plane alone they solve.
        row{"CamerasOnAPlaneWithTwoRotationChannelsLocked",
            "--kind free --seed 44458 --frames 40 --points 20 --cameras 2 --variant B --window 6 "
            "--pcon plane --rotation yz",
            {}, 7, nullptr, 429.325, 1e-3},
        row{"CamerasOnAPlane",
            "--kind free --seed 44458 --frames 40 --points 20 --cameras 2 --variant B --window 6 "
            "--pcon plane",
            {}, 7},
        // One free camera over the floor plane: the finetuning ends at its pass limit while
        // the camera and the points still creep toward the truth.
        row{"FreeCameraOverTheFloorPlane", "--kind free --frames 10 --points 16 --planes floor",
            {}, 10, nullptr, 0.0027022, 1e-6},
        // A second free camera over the same plane solves.
        row{"TwoFreeCamerasOverTheFloorPlane",
            "--kind free --frames 10 --points 16 --planes floor --cameras 2", {}, 20},
        // A tripod whose rotation is locked in y, started from three surveyed points; without
        // the lock it solves.
        row{"TripodLockedInYFromThreeSurveyedPoints",
            "--kind tripod --cameras 1 --survey 3 --rotation y", {}, 24, nullptr, 69.674837992,
            1e-5},
        row{"TripodFromThreeSurveyedPoints", "--kind tripod --cameras 1 --survey 3", {}, 24},
        // A free camera whose path is locked in x and z; two such cameras solve.
        row{"FreeCameraLockedInXAndZ", "--kind free --lock xz", {}, 24, nullptr, 0.0044495157,
            1e-8},
        row{"TwoFreeCamerasLockedInXAndZ", "--kind free --lock xz --cameras 2", {}, 48}),
    [](const ::testing::TestParamInfo<row>& info) { return std::string(info.param.id); });

INSTANTIATE_TEST_SUITE_P(
    FormerInternalErrors, ValidProject,
    ::testing::Values(
        // Rootframes of zoom cameras on a fixed position, which the inserter does not take:
        // refused as two such cameras are.
        row{"ZoomingTripodsFromRootframes",
            "--kind tripod --seed 17 --frames 6 --points 10 --zoom 1.1 --cameras 3",
            {},
            0,
            "No rootframes, in pgroup 'camera group': Couldn't align rootframes."},
        // The three-point start resects a zooming tripod's frames, which the inserter does not
        // take: the start fails.
        row{"ZoomingTripodsFromThreeSurveyedPoints",
            "--kind tripod --seed 2 --frames 10 --points 12 --zoom 1.1 --cameras 2 --survey 3",
            {},
            0,
            "No rootframes, in pgroup 'camera group': No appropriate pair of rootframes found. "
            "The core was trying to align two frames with three common survey points, but this "
            "failed. Please have a look at the survey data."},
        // A surveyed point of weight 0 leaves three: the three-point start resects a frame
        // the locked path's orientation linked.
        row{"EveryKindThreeSurveyedPointsOnALockedPath",
            "--kind all --seed 626364 --frames 16 --points 10 --sigma 0.3", {{0, 3}}, 128},
        // Three stereo pairs with zoom: the calculation takes one pair, and a secondary of
        // another primary than the first is refused before the solve.
        row{"TwoStereoPairsWithZoom",
            "--kind stereo --seed 816423 --frames 4 --points 8 --cameras 3 --zoom 0.9 "
            "--planes floor",
            {},
            0,
            kSecondaryOfAnotherPrimary},
        // Frames too sparsely seen stay undefined with status CALCULATED: not calculated.
        row{"NodalRigFramesLeftUndefined",
            "--kind nodal-stereo --seed 580481 --frames 40 --points 4 --variant B "
            "--zoom 1:1.4 --survey 4",
            {},
            52,
            nullptr,
            // The nodal rig with four surveyed points, the README's figure.
            0.818634,
            1e-6},
        // One tripod, three surveyed points on the floor plane: the backend triangulation
        // moved a surveyed point the finetuning had fixed.
        row{"TripodSurveyedPointFixed",
            "--kind tripod --seed 814086 --frames 6 --points 6 --cameras 1 --survey 3 "
            "--planes floor",
            {},
            6},
        // Tripods whose position constraint is a circle: three frames on one position fit
        // none, which the survey start reported as a failure of its own.
        row{"TripodsOnACircleFromSurveyedPoints",
            "--kind tripod --seed 267291 --frames 3 --points 12 --cameras 3 --survey 6 "
            "--rotation xy --free-cameras 1 --pcon circle --normal 0,1,0",
            {},
            0,
            "pos_constraint_circle_aligned: the camera path fits no circle"}),
    [](const ::testing::TestParamInfo<row>& info) { return std::string(info.param.id); });

// The calculation takes one stereo pair, every secondary with the first primary: a project of
// two or three pairs is refused before the solve; one pair, and the kinds whose one secondary
// belongs to the first primary, are solved.
INSTANTIATE_TEST_SUITE_P(
    SeveralStereoPairs, ValidProject,
    ::testing::Values(
        row{"TwoPairs", "--kind stereo --frames 10 --points 16 --cameras 2", {}, 0,
            kSecondaryOfAnotherPrimary},
        row{"ThreePairs", "--kind stereo --seed 5 --frames 10 --points 16 --cameras 3", {}, 0,
            kSecondaryOfAnotherPrimary},
        row{"TwoPairsZoomingOverAFloor",
            "--kind stereo --frames 10 --points 16 --cameras 2 --zoom 1.1 --planes floor", {}, 0,
            kSecondaryOfAnotherPrimary},
        row{"OnePair", "--kind stereo --frames 10 --points 16", {}, 20},
        // scene-gen films the secondary at the zoom but writes a policy that leaves its zoom
        // untouched: the answer is the one its project asks for, not the footage's truth.
        row{"OnePairZoomingOverAFloor",
            "--kind stereo --frames 10 --points 16 --zoom 1.1 --planes floor", {}, 20, nullptr,
            1.4057137522, 1e-6},
        row{"EveryKind", "--kind all --frames 10 --points 16", {}, 82},
        // The smoothing of the motion-capture samples and the nodal rig's own solve, at the
        // README's limits of the solve.
        row{"MocapStereo", "--kind mocap-stereo --frames 10", {}, 40, nullptr, 0.0200747348,
            1e-6},
        row{"NodalStereo", "--kind nodal-stereo --frames 10 --points 16", {}, 20, nullptr,
            0.0326426663, 1e-6}),
    [](const ::testing::TestParamInfo<row>& info) { return std::string(info.param.id); });

// Cameras on a fixed position whose zoom is solved, beside the siblings that solve: each is
// answered within 1e-3 px of its noise-free truth with its frames, or refused for its reason.
class ZoomingTripod : public ::testing::TestWithParam<row> {};

TEST_P(ZoomingTripod, IsSolvedRightOrRefused) {
  const row& r = GetParam();
  const answer a = solve(r.line, r.zero_weight);
  if (r.refused != nullptr) {
    EXPECT_TRUE(a.failed) << r.line << ": answered " << a.dev << " px, " << a.n << " frames";
    EXPECT_EQ(a.failure, r.refused) << r.line;
    return;
  }
  ASSERT_FALSE(a.failed) << r.line << ": " << a.failure;
  EXPECT_LE(a.dev, 1e-3) << r.line;
  EXPECT_EQ(a.n, r.n) << r.line;
}

constexpr const char* kNotAligned =
    "No rootframes, in pgroup 'camera group': Couldn't align rootframes.";
constexpr const char* kThreePointsNotAligned =
    "No rootframes, in pgroup 'camera group': No appropriate pair of rootframes found. The "
    "core was trying to align two frames with three common survey points, but this failed. "
    "Please have a look at the survey data.";

INSTANTIATE_TEST_SUITE_P(
    ZoomingTripods, ZoomingTripod,
    ::testing::Values(
        // Three zooming tripods start from two of their frames, which the inserter does not
        // take: refused as two of them are.
        row{"ThreeFromRootframes",
            "--kind tripod --seed 5 --frames 12 --points 20 --zoom 1:1.3 --cameras 3", {}, 0,
            kNotAligned},
        row{"ThreeTrackedInWindowsFromRootframes",
            "--kind tripod --seed 5 --frames 12 --points 20 --zoom 1.1 --cameras 3 --variant B",
            {},
            0,
            kNotAligned},
        row{"TwoFromRootframes",
            "--kind tripod --seed 5 --frames 12 --points 20 --zoom 1.1 --cameras 2", {}, 0,
            kNotAligned},
        row{"OneSolves", "--kind tripod --seed 5 --frames 12 --points 20 --zoom 1.1 --cameras 1",
            {}, 12},
        row{"ThreeWithoutZoomSolve",
            "--kind tripod --seed 5 --frames 12 --points 20 --cameras 3", {}, 36},
        row{"ThreeBesideAFreeCameraSolve",
            "--kind tripod --seed 5 --frames 12 --points 20 --zoom 1.1 --cameras 3 "
            "--free-cameras 1",
            {},
            36},
        // From three surveyed points the start resects two of their frames at the lens's focal
        // length, which the inserter does not take: it fails. From four surveyed points the
        // frames are placed against the survey and solve.
        row{"ThreeFromThreeSurveyedPoints",
            "--kind tripod --seed 5 --frames 12 --points 20 --zoom 1.1 --cameras 3 --survey 3",
            {},
            0,
            kThreePointsNotAligned},
        row{"BesideAFreeCameraFromThreeSurveyedPoints",
            "--kind tripod --seed 5 --frames 12 --points 20 --zoom 1.1 --cameras 3 "
            "--free-cameras 1 --survey 3",
            {},
            0,
            kThreePointsNotAligned},
        row{"OneFromThreeSurveyedPointsSolves",
            "--kind tripod --seed 5 --frames 12 --points 20 --zoom 1.1 --cameras 1 --survey 3",
            {},
            12},
        row{"ThreeWithoutZoomFromThreeSurveyedPointsSolve",
            "--kind tripod --seed 5 --frames 12 --points 20 --cameras 3 --survey 3", {}, 36},
        row{"ThreeFromFourSurveyedPointsSolve",
            "--kind tripod --seed 5 --frames 12 --points 20 --zoom 1.1 --cameras 3 --survey 4",
            {},
            36},
        // The project's only camera, started from three of its four surveyed points, is placed
        // by its zoom fit alone and solves; a nodal rig, whose secondary is built on the
        // resected frames, fails as two tripods do.
        row{"OnlyCameraFromThreeOfFourSurveyedPointsSolves",
            "--kind tripod --seed 345776 --frames 12 --points 10 --cameras 1 --zoom 0.9 "
            "--variant B --window 6 --survey 4 --planes floor-ceiling --rotation z",
            {},
            11},
        row{"NodalRigFromThreeOfFourSurveyedPoints",
            "--kind nodal-stereo --seed 27100 --frames 40 --points 20 --variant B --survey 4 "
            "--planes floor",
            {},
            0,
            kThreePointsNotAligned},
        // With 0.3 px of noise two zooming tripods start from a frame of each: the answer
        // stayed within twice the noise, but at zooms near 1.0 where the truth is 1.1.
        row{"TwoNoisyFromRootframes",
            "--kind tripod --seed 546870 --frames 16 --points 12 --cameras 2 --zoom 1.1 "
            "--sigma 0.3",
            {},
            0,
            kNotAligned}),
    [](const ::testing::TestParamInfo<row>& info) { return std::string(info.param.id); });

// ---- Object copies and cameras on fixed positions ----------------------------------------
// Projects whose steps reach no defined end are refused for the reason of their solve, and
// the core reports no internal error on the way: an object copy whose fit is no similarity,
// and a start on fixed camera positions that places neither every camera nor any frame. Each
// stands beside its sibling that solves, within the bound of its noise.

struct judged_row {
  const char* id;
  const char* line;  // scene-gen's options
  std::vector<std::pair<int, int>> zero_weight;
  double bound;                   // px the answer keeps to: 1e-3 noise-free, else twice sigma
  const char* refused = nullptr;  // the failure's whole text when the solve is refused
};

void PrintTo(const judged_row& r, std::ostream* os) { *os << r.id; }

class JudgedProject : public ::testing::TestWithParam<judged_row> {};

TEST_P(JudgedProject, IsRightOrRefusedForItsReason) {
  const judged_row& r = GetParam();
  std::ostringstream printed;  // the core's standard output, which names its internal errors
  std::streambuf* const was = std::cout.rdbuf(printed.rdbuf());
  const answer a = solve(r.line, r.zero_weight);
  std::cout.rdbuf(was);
  EXPECT_EQ(printed.str().find("internal error"), std::string::npos) << r.line << "\n"
                                                                    << printed.str();
  if (r.refused != nullptr) {
    EXPECT_TRUE(a.failed) << r.line << ": answered " << a.dev << " px";
    EXPECT_EQ(a.failure, r.refused) << r.line;
    return;
  }
  ASSERT_FALSE(a.failed) << r.line << ": " << a.failure;
  EXPECT_LE(a.dev, r.bound) << r.line;
}

// The refusals' texts: a fit of negative or no scale composed onto a copy, and the rootframe
// start's.
constexpr const char* kNoSimilarity = "umath::transformieren: error: ";
constexpr const char* kNoRootframes =
    "No rootframes, in pgroup 'camera group': No rootframes with sufficient number of common "
    "points could be found.";

INSTANTIATE_TEST_SUITE_P(
    ObjectCopies, JudgedProject,
    ::testing::Values(
        // Zoom cameras on circles solved onto one place with tiny zooms: every frame's object
        // copy lies in one point and fits the reference by no similarity. Without zoom the
        // cameras and the object solve.
        judged_row{"CopiesOfCamerasInOnePlace",
                   "--kind sync-object --seed 9091 --frames 60 --points 30 --pcon circle "
                   "--zoom 1.1",
                   {},
                   1e-3,
                   kNoSimilarity},
        judged_row{"CopiesOfCamerasInOnePlaceWithoutZoom",
                   "--kind sync-object --seed 9091 --frames 60 --points 30 --pcon circle",
                   {},
                   1e-3},
        // A zooming dolly's copies of few weighted points: one fits as a reflection. Without
        // the zoom it solves within its noise.
        judged_row{"ObjectGroupCopyWithoutSimilarity",
                   "--kind sync-object --seed 838759 --frames 12 --points 16 --cameras 1 "
                   "--variant B --window 4 --zoom 1:1.4 --path dolly --sigma 1",
                   {{0, 5}, {0, 10}, {1, 3}},
                   2,
                   kNoSimilarity},
        judged_row{"ObjectGroupCopyWithoutZoom",
                   "--kind sync-object --seed 838759 --frames 12 --points 16 --cameras 1 "
                   "--variant B --window 4 --path dolly --sigma 1",
                   {{0, 5}, {0, 10}, {1, 3}},
                   2},
        // Cameras each on a fixed position, too few points for rootframes: the start on a
        // fixed position places the first camera only, the others' frames stood linked but
        // undefined at its centre. With six points the rootframes place them.
        judged_row{"SynchronisedCamerasOnAPoint",
                   "--kind sync-object --seed 344330 --frames 8 --points 4 --cameras 3 "
                   "--planes floor --pcon point",
                   {},
                   1e-3,
                   kNoRootframes},
        judged_row{"SynchronisedCamerasOfSixPoints",
                   "--kind sync-object --seed 344330 --frames 8 --points 6 --cameras 3 "
                   "--planes floor",
                   {},
                   1e-3},
        judged_row{"TripodsWithoutRootframes",
                   "--kind tripod --seed 1 --frames 8 --points 4 --cameras 3", {}, 1e-3,
                   kNoRootframes},
        judged_row{"TripodsOfSixPoints", "--kind tripod --seed 1 --frames 8 --points 6 --cameras 3",
                   {}, 1e-3},
        // One tripod seeing three points: every frame sees fewer than four and the start
        // places none (ph::could_no_calc_fixed_camera_position_sequence, of empty text). With
        // four points it solves.
        judged_row{"TripodOfThreePoints", "--kind tripod --seed 1 --frames 8 --points 3", {},
                   1e-3, ""},
        judged_row{"TripodOfFourPoints", "--kind tripod --seed 1 --frames 8 --points 4", {},
                   1e-3}),
    [](const ::testing::TestParamInfo<judged_row>& info) { return std::string(info.param.id); });

}  // namespace valid_projects_test
