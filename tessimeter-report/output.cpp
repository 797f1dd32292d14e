// The report's files: written whole under a temporary name and renamed, and never one of the
// pictures it reads.
#include <cerrno>
#include <cstdio>
#include <map>

#include "tessimeter-report/program.h"

atomic_file::atomic_file(std::string path) : path_(std::move(path)) {}

atomic_file::~atomic_file() {
  discard();
}

bool atomic_file::open() {
  discard();
  file_ = create_temporary_beside(path_, temporary_, slot_);
  return file_ != nullptr;
}

bool atomic_file::write(std::string_view bytes) {
  if (file_ == nullptr) return false;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() && std::fflush(file_) == 0)
    return true;
  const int reason = errno != 0 ? errno : EIO;
  discard();
  errno = reason;
  return false;
}

bool atomic_file::commit() {
  if (file_ == nullptr) return false;
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (closed && rename_over(temporary_, path_)) {
    // A signal now finds no file of the temporary name.
    forget_on_signal(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
  }
  const int reason = errno != 0 ? errno : EIO;
  discard();
  errno = reason;
  return false;
}

void atomic_file::discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
  if (slot_ >= 0) forget_on_signal(slot_);
  slot_ = -1;
}

std::optional<std::string> find_output_among_inputs(const std::vector<std::string>& outputs,
                                                    const std::vector<std::string>& inputs) {
  // Outputs that do not exist yet can be no input; most runs stop here without looking at the
  // inputs at all.
  std::map<std::pair<std::uint64_t, std::uint64_t>, const std::string*> existing;
  for (const std::string& output : outputs) {
    file_identity identity;
    if (identify_file(output, identity))
      existing.emplace(std::pair(identity.device, identity.number), &output);
  }
  if (existing.empty()) return std::nullopt;
  for (const std::string& input : inputs) {
    file_identity identity;
    if (!identify_file(input, identity)) continue;
    const auto found = existing.find(std::pair(identity.device, identity.number));
    if (found != existing.end()) return *found->second;
  }
  return std::nullopt;
}
