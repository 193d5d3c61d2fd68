// Island runs as a user starts them: tessavar-mpi under mpirun with three ranks on this machine.
// Each launch costs seconds, so the runs are tiny and every launch checks several things.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../app/cli_test_support.h"
#include "app/cli_islands.h"
#include "project/settings.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;
using clitest::occurrences;
using clitest::quote;
using clitest::Result;
using clitest::runProgram;
using clitest::slurp;

const std::string kMpirun = TESSAVAR_MPIEXEC;

class IslandRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kMpirun.empty() || !fs::exists(kMpirun)) GTEST_SKIP() << "no mpirun on this machine";
    dir = fs::temp_directory_path() / ("tessavar_islands_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // y = x0 * x1 + x0 + sin(3 x1) on 120 rows.
    std::mt19937 g(5);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::ofstream csv(dir / "data.csv");
    csv << "x0,x1,y\n";
    for (int i = 0; i < 120; ++i) {
      const float a = std::round(u(g) * 1e3f) / 1e3f, b = std::round(u(g) * 1e3f) / 1e3f;
      csv << a << "," << b << "," << a * b + a + std::sin(3.0f * b) << "\n";
    }
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  std::string project(std::int32_t rounds) {
    Settings& s = Settings::instance();
    s.resetToDefaults();
    s.setDataFile("data.csv");
    s.setInitialPopulation(128);
    s.setStandardPopulation(128);
    s.setGenerations(8);
    s.setBoostRounds(rounds);
    const std::string path = (dir / ("p" + std::to_string(rounds) + ".tvp")).string();
    EXPECT_TRUE(s.writeProjectFile(path));
    return path;
  }

  // `prefix` runs before the program (mpirun and its options, a wrapper).
  Result run(const std::string& prefix, const std::vector<std::string>& args) {
    return runProgram(std::string(TESSAVAR_BINARY_DIR) + "/tessavar-mpi", args, dir, prefix);
  }

  // Three ranks on this machine, also as root in a bare root file system: shared memory only
  // (no single-copy transport, which needs ptrace), no remote-shell launcher.
  std::string mpirun(int ranks, const std::string& env = "") const {
    std::string command =
        "env OMPI_MCA_btl=self,vader OMPI_MCA_btl_vader_single_copy_mechanism=none"
        " OMPI_MCA_btl_vader_backing_directory=/tmp OMPI_MCA_plm=isolated " +
        env + " " + quote(kMpirun) + " --oversubscribe --bind-to none";
    if (::geteuid() == 0) command += " --allow-run-as-root";
    return command + " -np " + std::to_string(ranks) + " ";
  }

  fs::path dir;
};

// A run on three islands completes on rank 0 alone (one model printed, one log), every island
// contributes at each stage end, every rank ends with the same boosted model, and the same seed
// repeats the same formula.
TEST_F(IslandRun, ThreeIslandsCompleteAgreeAndRepeat) {
  const std::string p = project(3);
  const std::vector<std::string> args = {"run", p, "--seed", "11", "--migrate-every", "2"};
  const Result first = run(mpirun(3), args);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(occurrences(first.out, "Formula ("), 1u) << first.out;
  EXPECT_EQ(occurrences(first.err, "Started\n"), 1u);
  for (const char* island : {"Island 0 Best Fit: ", "Island 1 Best Fit: ", "Island 2 Best Fit: "})
    EXPECT_EQ(occurrences(first.err, island), 3u) << island;
  EXPECT_NE(first.err.find("Islands: 3, every one holds the same boosted model"), std::string::npos)
      << first.err;

  const Result second = run(mpirun(3), args);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
}

// Without a launcher tessavar-mpi is tessavar: the same seed gives the same output.
TEST_F(IslandRun, WithoutLauncherItIsTheSingleProcessRun) {
  const std::string p = project(2);
  const std::vector<std::string> args = {"run", p, "--seed", "3"};
  const Result alone = run("", args);
  std::string command = quote(std::string(TESSAVAR_BINARY_DIR) + "/tessavar") + " run " + quote(p) +
                        " --seed 3 >" + quote((dir / "plain").string()) + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out, slurp(dir / "plain"));
  EXPECT_EQ(alone.err.find("Island"), std::string::npos);
}

// A rank lost in the middle of a run (killed, or silent) ends every rank with a line naming a
// rank and a failed status; rank 0 has written the finished stages. Rank 1 is hit once rank 0
// has written its first stage. The rank timeout leaves room for the ranks' start on a busy
// machine (a shorter one ends the run in the data sharing, before any stage).
TEST_F(IslandRun, LostRankEndsTheRunAndKeepsFinishedStages) {
  const std::string p = project(400);
  struct Case {
    const char* signal;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"KILL", "rank 0 was ended by the launcher"},
      {"STOP", "rank 1 did not answer within 5 s"},
  };
  for (const Case& c : cases) {
    const fs::path out = dir / (std::string("out_") + c.signal);
    const fs::path wrapper = dir / "hit_rank_1.sh";
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "if [ \"$OMPI_COMM_WORLD_RANK\" = 1 ]; then\n"
                              "  ( while [ ! -e "
                           << quote((out / "boost_infix.txt").string())
                           << " ] && kill -0 $$ 2>/dev/null; do sleep 0.05; done; kill -"
                           << c.signal
                           << " $$ 2>/dev/null ) &\n"
                              "fi\n"
                              "exec \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    const Result r = run(mpirun(3) + quote(wrapper.string()) + " ",
                         {"run", p, "--seed", "2", "--out", out.string(), "--rank-timeout", "5"});
    EXPECT_NE(r.status, 0) << c.signal;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.signal << "\n" << r.err;
    // At least one folded stage: the base score and " +" behind it.
    const std::string boost = slurp(out / "boost_infix.txt");
    EXPECT_NE(boost.find(" +\n"), std::string::npos) << c.signal << ": " << boost << r.err;
    EXPECT_FALSE(slurp(out / "run.log").empty());
  }
}

TEST(IslandSeed, RankZeroKeepsTheSeedOthersGetDistinctOnes) {
  EXPECT_EQ(islandSeed(42, 0), 42u);
  EXPECT_NE(islandSeed(42, 1), islandSeed(42, 2));
  EXPECT_NE(islandSeed(42, 1), islandSeed(43, 1));
  EXPECT_EQ(islandSeed(42, 1), islandSeed(42, 1));
}

}  // namespace
}  // namespace tessavar
