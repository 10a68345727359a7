// The README's worked example as a user runs it: a node on 127.0.0.1 that is its own chief,
// scene-gen writing the default scene's project to a file and sprj-roundtrip sending it, in
// each exchange mode. The job of the smallest modifier solves the noise-free scene, and the
// client's GUID entered its user at the node. It runs on any machine: a node on a loopback
// host takes that address as its own, with or without a default route.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "node/tests/node_process.h"

namespace roundtrip_example_test {

constexpr int kFrames = 24;           // scene-gen's default scene
constexpr double kNoiseFree = 1e-3;   // px: its solve's mean deviation
constexpr double kWaitLimit = 240;    // seconds for a log line (solves under the sanitizers)

// Runs one of the tools with `args` to its end, within `seconds`: its exit status (negative
// when it was killed or ended by a signal) and its standard output.
struct tool_run {
  int status = -1;
  std::string out;
};
tool_run run_tool(const char* path, const std::vector<std::string>& args, double seconds) {
  node_test::node_process tool("tool");
  tool.set_program(path);
  tool.start(args);
  tool_run r;
  r.status = tool.wait_exit(seconds);
  r.out = tool.out_text();
  return r;
}

// Starts `n` as the README's node: its own chief on 127.0.0.1. True once it accepts.
bool start_own_chief(node_test::node_process& n) {
  std::vector<std::string> args = n.safe_args();
  for (const std::string& a : {std::string("-chief_host"), std::string("127.0.0.1"),
                               std::string("-chief_port"), std::to_string(n.port()),
                               std::string("-loglevel"), std::string("LOG_DEBUG")})
    args.push_back(a);
  n.start(args);
  return n.wait_for(n.log(), " parent server: accept...");
}

TEST(RoundtripExample, SceneGenProjectSolvesOnTheNodeInBothModes) {
  node_test::node_process n("example");
  ASSERT_TRUE(start_own_chief(n)) << n.err_text() << n.log_text();
  const std::string project = (n.dir() / "scene.bin").string();
  ASSERT_EQ(run_tool(SCENE_GEN_PATH, {"--out", project}, 60).status, 0);

  const struct {
    const char* name;
    bool brute_force;
  } rows[] = {{"adaptive", false}, {"brute force", true}};
  const std::regex job_line("job 1: deviation ([^ ]+) px, ([0-9]+) frames, [0-9.]+ s\n");
  for (const auto& row : rows) {
    const std::size_t log_from = n.log_text().size();
    std::vector<std::string> client = {"--host", "127.0.0.1", "--port",
                                       std::to_string(n.port()), "--user", "tess"};
    if (row.brute_force) {
      client.push_back("--mode");
      client.push_back("brute-force");
    }
    client.push_back(project);
    const tool_run r = run_tool(SPRJ_ROUNDTRIP_PATH, client, kWaitLimit);
    EXPECT_EQ(r.status, 0) << row.name << ": " << r.out << n.log_text();
    EXPECT_NE(r.out.find("user tess@"), std::string::npos) << row.name << ": " << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, job_line)) << row.name << ": " << r.out;
    EXPECT_LE(std::stod(m[1].str()), kNoiseFree) << row.name;
    EXPECT_EQ(std::stoi(m[2].str()), kFrames) << row.name;
    EXPECT_TRUE(n.wait_for(n.log(), "GUID(tess@", 30, log_from)) << row.name;
    EXPECT_TRUE(n.wait_for(n.log(), "SPRJ: exit.", kWaitLimit, log_from)) << row.name;
  }
}

// The README's worked modifier, byte for byte: the lens's focal length set to 3.6 cm. Its job
// solves, over every frame, to a deviation far above the noise-free scene's.
TEST(RoundtripExample, TheWorkedFocalLengthModifierChangesTheLens) {
  node_test::node_process n("modifier");
  ASSERT_TRUE(start_own_chief(n)) << n.err_text() << n.log_text();
  const std::string project = (n.dir() / "scene.bin").string();
  ASSERT_EQ(run_tool(SCENE_GEN_PATH, {"--out", project}, 60).status, 0);
  const unsigned char focal[] = {
      0x7A, 0x2B, 0x01, 0x00, 0x2E, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x96, 0x2D,
      0x16, 0x00, 0x00, 0x00, 0x40, 0x30, 0x78, 0x31, 0x30, 0x30, 0x2E, 0x66, 0x6F, 0x63,
      0x61, 0x6C, 0x5F, 0x6C, 0x65, 0x6E, 0x67, 0x74, 0x68, 0x5F, 0x63, 0x6D, 0x29, 0x27,
      0x01, 0x00, 0x68, 0x2E, 0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x0C, 0x40};
  const std::string modifier = (n.dir() / "focal.bin").string();
  {
    std::ofstream out(modifier, std::ios::binary);
    out.write(reinterpret_cast<const char*>(focal), sizeof focal);
  }
  const tool_run r =
      run_tool(SPRJ_ROUNDTRIP_PATH,
               {"--host", "127.0.0.1", "--port", std::to_string(n.port()), "--user", "tess",
                "--modifier", modifier, project},
               kWaitLimit);
  EXPECT_EQ(r.status, 0) << r.out << n.log_text();
  const std::regex job_line("job 1: deviation ([^ ]+) px, ([0-9]+) frames, [0-9.]+ s\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, job_line)) << r.out << n.log_text();
  EXPECT_GT(std::stod(m[1].str()), 10 * kNoiseFree);
  EXPECT_EQ(std::stoi(m[2].str()), kFrames);
}

}  // namespace
