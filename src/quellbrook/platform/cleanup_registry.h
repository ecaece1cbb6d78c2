#pragma once
// The table of paths to remove when the process is asked to end, shared by both
// system implementations, which differ only in their path characters and in how
// they remove a file or a folder. Everything here is safe inside a signal handler:
// no allocation, no lock, only lock-free atomics.

#include <atomic>
#include <cstddef>
#include <cstring>

#include "quellbrook/platform/platform.h"

namespace quellbrook::platform::detail {

template <typename Char, std::size_t PATH_CHARACTERS>
class CleanupRegistry {
 public:
  // The registration's number, or -1 when the table is full or the path too long.
  int add(const Char* path, std::size_t length, bool folder) {
    if (length >= PATH_CHARACTERS) return -1;
    for (int i = 0; i < CLEANUP_CAPACITY; ++i) {
      Entry& entry = entries_[i];
      int unused = FREE;
      if (!entry.state.compare_exchange_strong(unused, CLAIMED)) continue;
      std::memcpy(entry.path, path, length * sizeof(Char));
      entry.path[length] = Char{0};
      entry.folder = folder;
      entry.state.store(READY);
      return i;
    }
    return -1;
  }

  void remove(int registration) {
    if (registration < 0 || registration >= CLEANUP_CAPACITY) return;
    int ready = READY;
    entries_[registration].state.compare_exchange_strong(ready, FREE);
  }

  // Hands every registered path to `remove_file`, then to `remove_folder`, each once.
  template <typename RemoveFile, typename RemoveFolder>
  void drain(RemoveFile remove_file, RemoveFolder remove_folder) {
    for (bool folders : {false, true}) {
      for (Entry& entry : entries_) {
        int ready = READY;
        if (entry.folder != folders) continue;
        if (!entry.state.compare_exchange_strong(ready, TAKEN)) continue;
        if (folders) {
          remove_folder(entry.path);
        } else {
          remove_file(entry.path);
        }
      }
    }
  }

 private:
  // An entry's life: FREE -> CLAIMED (its path being copied in) -> READY, and back to
  // FREE when forgotten; drain() takes READY ones to TAKEN and never gives them back,
  // so a path is never overwritten while a handler may read it.
  enum State : int { FREE, CLAIMED, READY, TAKEN };

  struct Entry {
    std::atomic<int> state{FREE};
    bool folder = false;
    Char path[PATH_CHARACTERS];
  };

  Entry entries_[CLEANUP_CAPACITY];
};

}  // namespace quellbrook::platform::detail
