// A run whose device fails part-way: the error line, no folding of the cut-short stage, no
// further stage, and the usual end.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/run_device.h"
#include "gpu/processor_device.h"
#include "run_test_support.h"

namespace tessavar {
namespace {

using testing::startsWith;

// The processor backend, except that launch number `failAt` (counted from 1) fails.
class FailingDevice final : public IDeviceApi {
 public:
  explicit FailingDevice(int failAt) : failAt(failAt) {}
  std::string describe() const override { return "failing " + inner.describe(); }
  bool loadsSource() const override { return inner.loadsSource(); }
  DeviceResult setDevice(int o) override { return inner.setDevice(o); }
  std::string errorString(DeviceResult s) const override { return inner.errorString(s); }
  DeviceResult deviceGet(int* d, int o) override { return inner.deviceGet(d, o); }
  DeviceResult ctxCreate(DeviceContext* c, unsigned f, int d) override { return inner.ctxCreate(c, f, d); }
  DeviceResult ctxDestroy(DeviceContext c) override { return inner.ctxDestroy(c); }
  DeviceResult moduleLoadData(DeviceModule* m, const char* i) override { return inner.moduleLoadData(m, i); }
  DeviceResult moduleGetFunction(DeviceFunction* f, DeviceModule m, const char* n) override {
    return inner.moduleGetFunction(f, m, n);
  }
  DeviceResult moduleUnload(DeviceModule m) override { return inner.moduleUnload(m); }
  DeviceResult memAlloc(DevicePtr* p, std::size_t b) override { return inner.memAlloc(p, b); }
  DeviceResult memcpyHtoD(DevicePtr d, const void* s, std::size_t b) override { return inner.memcpyHtoD(d, s, b); }
  DeviceResult memcpyDtoH(void* d, DevicePtr s, std::size_t b) override { return inner.memcpyDtoH(d, s, b); }
  DeviceResult memFree(DevicePtr p) override { return inner.memFree(p); }
  DeviceResult launchKernel(DeviceFunction f, unsigned gx, unsigned gy, unsigned gz, unsigned bx,
                            unsigned by, unsigned bz, unsigned shared, void* stream, void** params,
                            void** extra) override {
    if (++launches == failAt) return ProcessorDevice::kLaunchFailed;
    return inner.launchKernel(f, gx, gy, gz, bx, by, bz, shared, stream, params, extra);
  }
  DeviceResult ctxSynchronize() override { return inner.ctxSynchronize(); }

 private:
  ProcessorDevice inner{1};
  int failAt;
  int launches = 0;
};

TEST(RunFailure, AnEvaluationErrorEndsTheRunWithoutFoldingTheCutStage) {
  const Rows rows = testing::formulaRows(100, 2, -1.0f, 1.0f, [](const std::vector<float>& x) {
    return std::vector<float>{std::sin(5.0f * x[0]) + x[1]};
  });
  testing::useTestProject(rows, testing::columnNamesFor(2, 1));
  Settings::instance().setBoostRounds(3);
  // Launches: one per generation; the fourth is generation 3's evaluation.
  setRunDeviceFactory([] { return std::make_unique<FailingDevice>(4); });
  const auto run = testing::runToEnd();
  setRunDeviceFactory({});
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(run.endedOnError);
  const auto& l = run.lines;
  const auto failed = std::find(l.begin(), l.end(), "cuLaunchKernel");
  ASSERT_NE(failed, l.end()) << ::testing::PrintToString(l);
  EXPECT_EQ(*(failed - 1), "Generation Started: 3");
  EXPECT_EQ(*(failed + 1), "Generation Complete: 3");
  EXPECT_EQ(*(failed + 2), "Generation Started: 4");  // the next check ends the stage
  EXPECT_EQ(*(failed + 3), "Stopped");                // and no later stage starts
  EXPECT_EQ(failed + 4, l.end());
  // Nothing of the failed stage reached the model or the best-fit plot.
  EXPECT_EQ(ProjectData::instance().copyBoostCode(OutputLanguage::Infix), "Base Score: 0.000000");
  EXPECT_TRUE(ProjectData::instance().hasNoBestFit());
}

}  // namespace
}  // namespace tessavar
