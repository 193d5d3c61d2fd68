/*
 * Sets up and drives Vulkan for the window's Dear ImGui drawing. createDevice makes the instance,
 * picks a device, a graphics queue family and the descriptor pool. createSwapChain binds the SDL
 * surface and lets the ImGui helper build the swap chain, and each frame renderAndPresent records
 * the draw data and presents it. An out-of-date or suboptimal swap chain only sets the rebuild
 * flag, which the caller reads through needsRebuild before calling rebuildSwapChain. Teardown runs
 * waitIdle, destroySwapChain, then destroyDevice, the reverse of creation.
 */
#include "app/window_vulkan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessavar {
namespace {

// No pipeline cache and no custom allocator.
constexpr VkAllocationCallbacks* kAllocator = nullptr;

// Candidate formats in order of preference, each paired with kColourSpace when the ImGui helper
// chooses among what the surface supports.
constexpr VkFormat kSurfaceFormats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                                        VK_FORMAT_B8G8R8_UNORM, VK_FORMAT_R8G8B8_UNORM};
constexpr VkColorSpaceKHR kColourSpace = VK_COLORSPACE_SRGB_NONLINEAR_KHR;
// The frame rate follows the display.
constexpr VkPresentModeKHR kPresentModes[] = {VK_PRESENT_MODE_FIFO_KHR};

constexpr VkDescriptorType kPoolTypes[] = {
    VK_DESCRIPTOR_TYPE_SAMPLER,
    VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
    VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
    VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
    VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
    VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC,
    VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT,
};
// Every listed type gets this many descriptors in the pool created by createDevice.
constexpr std::uint32_t kDescriptorsPerType = 1000;

}  // namespace

// Only negative codes, which Vulkan uses for errors, abort; positive status codes are printed and
// execution goes on. The ImGui back end also gets this function as its result check.
void checkVkResult(VkResult result) {
  if (result == VK_SUCCESS) return;
  std::fprintf(stderr, "[vulkan] Error: VkResult = %d\n", result);
  if (result < 0) std::abort();
}

void WindowVulkan::createDevice(const std::vector<const char*>& extensions) {
  VkInstanceCreateInfo instanceInfo{};
  instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instanceInfo.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  instanceInfo.ppEnabledExtensionNames = extensions.data();
  // The extensions are those SDL reported for the window, which the instance needs so a surface
  // can be created on it afterwards.
  checkVkResult(vkCreateInstance(&instanceInfo, kAllocator, &instance));

  std::uint32_t count = 0;
  checkVkResult(vkEnumeratePhysicalDevices(instance, &count, nullptr));
  // With no device there is nothing to draw on, so the process exits instead of returning.
  if (count == 0) {
    std::fprintf(stderr, "[vulkan] Error: no Vulkan device\n");
    std::exit(1);
  }
  std::vector<VkPhysicalDevice> devices(count);
  checkVkResult(vkEnumeratePhysicalDevices(instance, &count, devices.data()));
  // Device 0 is used when no discrete GPU is found; otherwise the first discrete one wins and the
  // loop stops.
  std::uint32_t chosen = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(devices[i], &properties);
    if (properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) continue;
    chosen = i;
    // Only the first four indices have a slot; a discrete device further on is used unnamed.
    if (i < kDeviceSlots) std::snprintf(names[i].data(), kDeviceNameLength, "%s", properties.deviceName);
    break;
  }
  physicalDevice = devices[chosen];

  std::uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &families, nullptr);
  std::vector<VkQueueFamilyProperties> properties(families);
  vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &families, properties.data());
  // The first family with graphics support is taken; createSwapChain later checks presentation
  // against this same family.
  for (std::uint32_t i = 0; i < families; ++i) {
    if (properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      queueFamily = i;
      break;
    }
  }
  if (queueFamily == UINT32_MAX) {
    std::fprintf(stderr, "[vulkan] Error: no graphics queue on the device\n");
    std::exit(1);
  }

  // Only the swap-chain extension is enabled, as presenting to the window needs; one queue at
  // priority 1.0 is requested.
  const char* deviceExtensions[] = {"VK_KHR_swapchain"};
  const float priority[] = {1.0f};
  VkDeviceQueueCreateInfo queueInfo{};
  queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queueInfo.queueFamilyIndex = queueFamily;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = priority;
  VkDeviceCreateInfo deviceInfo{};
  deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  deviceInfo.enabledExtensionCount = 1;
  deviceInfo.ppEnabledExtensionNames = deviceExtensions;
  checkVkResult(vkCreateDevice(physicalDevice, &deviceInfo, kAllocator, &device));
  vkGetDeviceQueue(device, queueFamily, 0, &queue);

  VkDescriptorPoolSize sizes[std::size(kPoolTypes)];
  // With the 11 listed types, maxSets comes to 11 × 1000 = 11000.
  for (std::size_t i = 0; i < std::size(kPoolTypes); ++i) sizes[i] = {kPoolTypes[i], kDescriptorsPerType};
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // This flag lets single sets be returned to the pool with vkFreeDescriptorSets.
  poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  poolInfo.maxSets = kDescriptorsPerType * static_cast<std::uint32_t>(std::size(kPoolTypes));
  poolInfo.poolSizeCount = static_cast<std::uint32_t>(std::size(kPoolTypes));
  poolInfo.pPoolSizes = sizes;
  checkVkResult(vkCreateDescriptorPool(device, &poolInfo, kAllocator, &descriptorPool));
}

bool WindowVulkan::createSwapChain(VkSurfaceKHR surface, int width, int height) {
  // Stored first, so the surface belongs to window from here on and destroySwapChain releases it
  // along with the swap chain.
  window.Surface = surface;
  VkBool32 supported = VK_FALSE;
  // The graphics family chosen in createDevice must also present to this surface; no other family
  // is searched, so a device whose family cannot present is refused here.
  vkGetPhysicalDeviceSurfaceSupportKHR(physicalDevice, queueFamily, surface, &supported);
  if (supported != VK_TRUE) {
    std::fprintf(stderr, "Error no WSI support on physical device 0\n");
    return false;
  }
  window.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(physicalDevice, surface, kSurfaceFormats,
                                                               static_cast<int>(std::size(kSurfaceFormats)), kColourSpace);
  window.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(physicalDevice, surface, kPresentModes,
                                                           static_cast<int>(std::size(kPresentModes)));
  // The helper creates the swap chain, its image views, framebuffers, render pass and per-frame
  // command buffers, fences and semaphores for this size.
  ImGui_ImplVulkanH_CreateOrResizeWindow(instance, physicalDevice, device, &window, queueFamily, kAllocator, width,
                                         height, kMinImageCount);
  return true;
}

void WindowVulkan::rebuildSwapChain(int width, int height) {
  // Called after needsRebuild reports a stale chain. The chain is recreated at the new size,
  // FrameIndex restarts at 0, and the flag is cleared so the next frame draws again.
  ImGui_ImplVulkan_SetMinImageCount(kMinImageCount);
  ImGui_ImplVulkanH_CreateOrResizeWindow(instance, physicalDevice, device, &window, queueFamily, kAllocator, width,
                                         height, kMinImageCount);
  window.FrameIndex = 0;
  rebuild = false;
}

ImGui_ImplVulkan_InitInfo WindowVulkan::initInfo() const {
  ImGui_ImplVulkan_InitInfo info{};
  info.Instance = instance;
  info.PhysicalDevice = physicalDevice;
  info.Device = device;
  info.QueueFamily = queueFamily;
  info.Queue = queue;
  info.PipelineCache = VK_NULL_HANDLE;
  info.DescriptorPool = descriptorPool;
  info.Subpass = 0;
  info.MinImageCount = kMinImageCount;
  // ImageCount comes from the swap chain, so this must be called after createSwapChain.
  info.ImageCount = window.ImageCount;
  info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
  info.Allocator = kAllocator;
  info.CheckVkResultFn = checkVkResult;
  return info;
}

void WindowVulkan::uploadFonts() {
  // Borrows the current frame's command pool and buffer for a one-off upload of the font atlas,
  // then waits for the whole device to go idle so the upload objects can be destroyed right after.
  VkCommandPool pool = window.Frames[window.FrameIndex].CommandPool;
  VkCommandBuffer buffer = window.Frames[window.FrameIndex].CommandBuffer;
  checkVkResult(vkResetCommandPool(device, pool, 0));
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags |= VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  checkVkResult(vkBeginCommandBuffer(buffer, &begin));
  ImGui_ImplVulkan_CreateFontsTexture(buffer);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &buffer;
  checkVkResult(vkEndCommandBuffer(buffer));
  checkVkResult(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE));
  checkVkResult(vkDeviceWaitIdle(device));
  ImGui_ImplVulkan_DestroyFontUploadObjects();
}

void WindowVulkan::renderAndPresent(ImDrawData* drawData) {
  // Opaque black, drawn under the ImGui draw data.
  window.ClearValue.color.float32[0] = 0.0f;
  window.ClearValue.color.float32[1] = 0.0f;
  window.ClearValue.color.float32[2] = 0.0f;
  window.ClearValue.color.float32[3] = 1.0f;
  render(drawData);
  present();
}

void WindowVulkan::render(ImDrawData* drawData) {
  VkSemaphore acquired = window.FrameSemaphores[window.SemaphoreIndex].ImageAcquiredSemaphore;
  VkSemaphore complete = window.FrameSemaphores[window.SemaphoreIndex].RenderCompleteSemaphore;
  // Waits without a time limit; the acquired index lands in FrameIndex, which picks the frame
  // resources below and is the image presented later.
  const VkResult result = vkAcquireNextImageKHR(device, window.Swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &window.FrameIndex);
  // Nothing is submitted for a stale chain; present sees the flag and skips this frame as well.
  if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
    rebuild = true;
    return;
  }
  checkVkResult(result);

  ImGui_ImplVulkanH_Frame& frame = window.Frames[window.FrameIndex];
  // Waits until the GPU has finished the last submission that used this frame's buffers before the
  // fence and pool are reset for recording.
  checkVkResult(vkWaitForFences(device, 1, &frame.Fence, VK_TRUE, UINT64_MAX));
  checkVkResult(vkResetFences(device, 1, &frame.Fence));
  checkVkResult(vkResetCommandPool(device, frame.CommandPool, 0));
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags |= VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  checkVkResult(vkBeginCommandBuffer(frame.CommandBuffer, &begin));

  VkRenderPassBeginInfo pass{};
  pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  pass.renderPass = window.RenderPass;
  pass.framebuffer = frame.Framebuffer;
  pass.renderArea.extent.width = static_cast<std::uint32_t>(window.Width);
  pass.renderArea.extent.height = static_cast<std::uint32_t>(window.Height);
  pass.clearValueCount = 1;
  pass.pClearValues = &window.ClearValue;
  vkCmdBeginRenderPass(frame.CommandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
  ImGui_ImplVulkan_RenderDrawData(drawData, frame.CommandBuffer);
  vkCmdEndRenderPass(frame.CommandBuffer);

  // The colour output stage waits for the acquire semaphore, the submit signals the
  // render-complete semaphore that present waits on, and the fence marks when this frame's buffers
  // are free again.
  const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &acquired;
  submit.pWaitDstStageMask = &waitStage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &frame.CommandBuffer;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &complete;
  checkVkResult(vkEndCommandBuffer(frame.CommandBuffer));
  checkVkResult(vkQueueSubmit(queue, 1, &submit, frame.Fence));
}

void WindowVulkan::present() {
  // A flagged rebuild means render submitted nothing, so there is nothing to present.
  if (rebuild) return;
  VkSemaphore complete = window.FrameSemaphores[window.SemaphoreIndex].RenderCompleteSemaphore;
  VkPresentInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &complete;
  info.swapchainCount = 1;
  info.pSwapchains = &window.Swapchain;
  info.pImageIndices = &window.FrameIndex;
  const VkResult result = vkQueuePresentKHR(queue, &info);
  if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
    rebuild = true;
    return;
  }
  checkVkResult(result);
  // Cycles through ImageCount semaphore pairs, e.g. with 3 images it goes 0, 1, 2, 0; it advances
  // only after a successful present.
  window.SemaphoreIndex = (window.SemaphoreIndex + 1) % window.ImageCount;
}

void WindowVulkan::waitIdle() {
  // The null check lets this run after destroyDevice without a call on a null device.
  if (device != VK_NULL_HANDLE) checkVkResult(vkDeviceWaitIdle(device));
}

void WindowVulkan::destroySwapChain() {
  // Also destroys the surface.
  if (device != VK_NULL_HANDLE) ImGui_ImplVulkanH_DestroyWindow(instance, device, &window, kAllocator);
}

void WindowVulkan::destroyDevice() {
  // Pool, device, instance: the reverse of creation. Each handle is set to null afterwards, so a
  // second call destroys nothing.
  if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptorPool, kAllocator);
  if (device != VK_NULL_HANDLE) vkDestroyDevice(device, kAllocator);
  if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, kAllocator);
  descriptorPool = VK_NULL_HANDLE;
  device = VK_NULL_HANDLE;
  instance = VK_NULL_HANDLE;
}

}  // namespace tessavar
