// Many picture files in one run: the scheduler that measures them on several threads within a
// memory budget and hands results back in the list's order, the budget itself, and the
// measurement of a file named in a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/measure.h"

// Measures items 0 .. count - 1 on up to `jobs` threads, starting them in the order their
// estimates come back (an item whose estimate waits, a FIFO for its writer, holds back no other)
// and each only when its estimated peak fits in what the running ones leave of `budget` (alone
// when it exceeds the budget itself), and calls `deliver` on the calling thread for each item in
// order, as soon as it and every item before it are done. An item's estimate and measurement
// run on one thread, one after the other. When `deliver` returns false no further item starts
// or is delivered. A thread that the system cannot start leaves the work to those that started,
// and to the calling thread when none did.
void run_batch(std::size_t count, std::int32_t jobs, std::uint64_t budget,
               const std::function<std::uint64_t(std::size_t)>& estimate,
               const std::function<measurement(std::size_t)>& measure,
               const std::function<bool(std::size_t, measurement&)>& deliver);

// The default budget: half of physical memory (at most 1.5 GiB in a 32-bit process).
std::uint64_t default_memory_budget();

// A budget written "2G", "512M", "64K" or as a plain number of bytes; false for anything else or
// for 0.
bool parse_bytes(const char* text, std::uint64_t& bytes);

// The error of a picture that is a folder: what to give instead.
std::string folder_error(const std::string& name);

// The peak memory, in bytes, of measuring an opened file of the list, judged from its header;
// 0 for a file whose header cannot be read (its failure costs next to nothing).
std::uint64_t estimate_listed_file_bytes(const picture_file* file,
                                         const measure_settings& settings);

// measure_opened_file for a name of the list: a folder's failure says what to give instead.
measurement measure_listed_file(opened_picture file, const std::string& name,
                                const measure_settings& settings,
                                const measure_control& control = {});
