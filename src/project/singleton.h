#pragma once

namespace tessavar {

// Base of the application-wide objects (Settings, ProjectData, RecentFiles): one instance per
// process, created on first use with thread-safe static initialisation, destroyed at exit.
template <class T>
class Singleton {
 public:
  static T& instance() {
    static T object;
    return object;
  }
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;
  virtual ~Singleton() = default;

 protected:
  Singleton() = default;
};

}  // namespace tessavar
