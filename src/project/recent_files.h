#pragma once
// RecentFiles: the four most recently opened or saved project paths, most recent first, kept in
// the state file between sessions.
//
// Thread rules: interface thread only; no lock.
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "project/singleton.h"

namespace tessavar {

class RecentFiles : public Singleton<RecentFiles> {
 public:
  static constexpr std::size_t kSlots = 4;

  // Moves the path to the front (exact comparison); a new path pushes the fourth one out. A
  // relative path is stored in its absolute, lexically normal form (recentForm).
  void addRecent(const std::string& path);
  static std::string recentForm(const std::string& path);

  // State file: four records, each a u64 byte count and the path bytes. loadState leaves the
  // slots unchanged when the file cannot be opened, and ignores the rest of the file from a
  // record that states 4096 or more bytes or more bytes than the file holds. Both return
  // false on any such failure.
  bool loadState(const std::string& path);
  bool saveState(const std::string& path) const;
  // The same on bytes in memory.
  bool loadStateBytes(std::string_view bytes);
  std::string stateBytes() const;

  std::string getSlot1() const { return slots[0]; }
  std::string getSlot2() const { return slots[1]; }
  std::string getSlot3() const { return slots[2]; }
  std::string getSlot4() const { return slots[3]; }
  std::string getSlot(std::size_t index) const { return index < kSlots ? slots[index] : std::string(); }
  void clear() { slots = {}; }

 private:
  friend class Singleton<RecentFiles>;
  RecentFiles() = default;

  std::array<std::string, kSlots> slots;
};

// Start-up (interface thread, before the first frame): creates the state folder, hands the
// layout-file path to the GUI library through `setLayoutFile` (which must keep its own copy),
// and loads the recent projects. Returns the layout-file path.
std::string startUpAppState(const std::function<void(const std::string&)>& setLayoutFile);

// Shutdown, first half: saves the recent projects. The caller then performs the run context's
// stop sequence (see engine/app_state.h, which does both).
void saveAppState();

}  // namespace tessavar
