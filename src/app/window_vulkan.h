#pragma once
// The Vulkan side of the window: instance, device, descriptor pool, surface and swap chain of
// Dear ImGui's Vulkan back end, and the recording, submission and presentation of one frame.
// Main thread only.
#include <imgui.h>
#include <imgui_impl_vulkan.h>
#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <vector>

struct SDL_Window;

namespace tessavar {

// Result check for every Vulkan call except acquire and present: silent on success, otherwise
// "[vulkan] Error: VkResult = N" on standard error; a negative result aborts.
void checkVkResult(VkResult result);

class WindowVulkan {
 public:
  static constexpr std::uint32_t kMinImageCount = 2;
  static constexpr std::size_t kDeviceSlots = 4;
  static constexpr std::size_t kDeviceNameLength = 256;

  // Instance with exactly `extensions`, the device choice (the first discrete GPU; device 0
  // when none is), the graphics queue, the logical device and the descriptor pool.
  void createDevice(const std::vector<const char*>& extensions);
  // Names recorded during the device choice, slot = enumeration index (0..3); empty slots "".
  const std::array<std::array<char, kDeviceNameLength>, kDeviceSlots>& deviceNames() const { return names; }

  // Takes ownership of `surface`; checks presentation support, picks format and present mode
  // and builds the swap chain for the size. False (message printed) without presentation
  // support.
  bool createSwapChain(VkSurfaceKHR surface, int width, int height);
  void rebuildSwapChain(int width, int height);

  // The back end's initialisation data and the render pass it draws into.
  ImGui_ImplVulkan_InitInfo initInfo() const;
  VkRenderPass renderPass() const { return window.RenderPass; }
  void uploadFonts();

  // Records and submits the frame, then presents it. An out-of-date or sub-optimal swap chain
  // at acquire or present sets the rebuild flag instead.
  void renderAndPresent(ImDrawData* drawData);
  bool needsRebuild() const { return rebuild; }

  // Waits for the device; everything below the back end is released by destroy().
  void waitIdle();
  void destroySwapChain();
  void destroyDevice();

  VkInstance vkInstance() const { return instance; }

 private:
  void render(ImDrawData* drawData);
  void present();

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::uint32_t queueFamily = UINT32_MAX;
  VkQueue queue = VK_NULL_HANDLE;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  ImGui_ImplVulkanH_Window window;
  bool rebuild = false;
  std::array<std::array<char, kDeviceNameLength>, kDeviceSlots> names{};
};

}  // namespace tessavar
