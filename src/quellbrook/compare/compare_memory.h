#pragma once
// Inside the compare unit: how much memory a comparison may take, how much one held
// in memory would take, and so whether it works in memory or through files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "quellbrook/compare/compare.h"

namespace quellbrook::compare_detail {

// What one side brings to a comparison held in memory.
struct SideSize {
  std::uint64_t bytes = 0;  // text held while it is read (a delimited file's, mapped)
  std::uint64_t rows = 0;   // about
};

// The memory a comparison may take: `limit` when given, else the system's limit for
// the process, else the machine's physical memory, each less a margin for the
// program itself and the system.
std::uint64_t usable_memory(const std::optional<std::uint64_t>& limit);

// About the most memory a comparison held in memory takes for two sides: the text
// it reads pairs from, its keys, and its result rows.
std::uint64_t memory_held(const SideSize& left, const SideSize& right);

// About the disk space a comparison through files needs for its work files.
std::uint64_t work_space(const SideSize& left, const SideSize& right);

// What the buffers of a comparison through files may take, of `usable` in all: the
// rest is for the program, its threads and the report writers.
std::size_t bounded_budget(std::uint64_t usable);

// compare_files with a report folder, through files whatever the sides' size, its
// buffers taking about `budget` bytes: so that tests compare both ways on small
// files, under one rule set.
ComparisonResult compare_through_files(const std::filesystem::path& left,
                                       const std::filesystem::path& right, const Config& config,
                                       const std::filesystem::path& report_folder,
                                       std::size_t budget, Progress* progress = nullptr,
                                       const PhaseHook& on_phase = {});

}  // namespace quellbrook::compare_detail
