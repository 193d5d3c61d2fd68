// The run-time loaded CUDA driver on a machine without one (the usual test machine): the
// program keeps running, and every device call fails with one clear message.
#include "gpu/cuda_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "gpu/kernel_compiler.h"
#include "project/quorvex_exception.h"

namespace tessavar {
namespace {

TEST(CudaDriver, MissingDriverFailsEveryCallWithOneMessage) {
  CudaDriver& driver = CudaDriver::instance();
  if (driver.available()) GTEST_SKIP() << "a CUDA driver is installed here";
  EXPECT_EQ(driver.loadMessage(), "CUDA driver not found (libcuda.so.1): no GPU can be used");
  EXPECT_EQ(driver.deviceCount(), 0);
  EXPECT_TRUE(driver.deviceNames().empty());

  CudaDriverDevice device;
  EXPECT_EQ(device.setDevice(0), kDriverMissing);
  EXPECT_EQ(device.errorString(kDriverMissing), driver.loadMessage());
  DeviceContext context = nullptr;
  EXPECT_EQ(device.ctxCreate(&context, 0, 0), kDriverMissing);
  DevicePtr pointer = 0;
  EXPECT_EQ(device.memAlloc(&pointer, 16), kDriverMissing);

  // Compilation stops at device selection with that message.
  KernelSet kernels;
  kernels.device = &device;
  DeviceModule module = nullptr;
  try {
    compileKernels(kernels, &context, &module, 0, "source");
    ADD_FAILURE() << "compiled without a driver";
  } catch (const quorvexexception& e) {
    EXPECT_EQ(std::string(e.what()), driver.loadMessage());
  }
}

}  // namespace
}  // namespace tessavar
