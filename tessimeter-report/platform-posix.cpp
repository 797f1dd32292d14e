// The report's system calls on POSIX systems: terminals, binary streams, files.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "tessimeter-report/program.h"

void use_binary_mode(std::FILE*) {}

bool error_stream_is_terminal() {
  return isatty(STDERR_FILENO) != 0;
}

std::vector<std::string> program_words(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string fold_file_name(const std::string& name) {
  return name;
}

bool identify_file(const std::string& name, file_identity& identity) {
  struct stat status;
  if (stat(name.c_str(), &status) != 0) return false;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.number = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

namespace {

// The permissions a plain new file gets, as open() with 0666 would give them.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Temporary files to remove on a signal: the main thread fills a slot's name, then marks it in
// use; the handler runs on the main thread, only reads marked slots and calls unlink, which is
// safe in a handler.
constexpr int signal_slots = 4;
char signal_names[signal_slots][1024];
std::atomic<bool> signal_in_use[signal_slots];
pthread_t main_thread;

extern "C" void remove_and_end(int signal) {
  // On the main thread, so that it creates no file between the removal and the end.
  if (!pthread_equal(pthread_self(), main_thread)) {
    pthread_kill(main_thread, signal);
    return;
  }
  for (int i = 0; i < signal_slots; ++i)
    if (signal_in_use[i].load()) unlink(signal_names[i]);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void catch_signals() {
  static const bool caught = [] {
    main_thread = pthread_self();
    for (const int signal : {SIGINT, SIGTERM}) {
      struct sigaction now = {};
      struct sigaction before = {};
      sigaction(signal, nullptr, &before);
      if (before.sa_handler == SIG_IGN) continue;  // left ignored, as the caller wants
      now.sa_handler = remove_and_end;
      sigemptyset(&now.sa_mask);
      sigaction(signal, &now, nullptr);
    }
    return true;
  }();
  (void)caught;
}

int remember_for_signal(const std::string& name) {
  if (name.size() >= sizeof signal_names[0]) return -1;
  for (int i = 0; i < signal_slots; ++i) {
    if (signal_in_use[i].load()) continue;
    std::memcpy(signal_names[i], name.c_str(), name.size() + 1);
    signal_in_use[i].store(true);
    return i;
  }
  return -1;
}

}  // namespace

std::FILE* create_temporary_beside(const std::string& path, std::string& temporary, int& slot) {
  new_file_mode();  // umask is read before any temporary file exists
  catch_signals();
  temporary = path + ".tmp-XXXXXX";
  // No signal between the file's creation and its place in the table.
  sigset_t ending, before;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  const int descriptor = mkstemp(temporary.data());
  slot = descriptor >= 0 ? remember_for_signal(temporary) : -1;
  const int reason = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = reason;
  if (descriptor < 0) {
    temporary.clear();
    return nullptr;
  }
  std::FILE* file = fchmod(descriptor, new_file_mode()) == 0 ? fdopen(descriptor, "wb") : nullptr;
  if (file == nullptr) {
    const int failure = errno;
    close(descriptor);
    unlink(temporary.c_str());
    forget_on_signal(slot);
    slot = -1;
    temporary.clear();
    errno = failure;
  }
  return file;
}

bool rename_over(const std::string& temporary, const std::string& path) {
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

void forget_on_signal(int slot) {
  if (slot >= 0 && slot < signal_slots) signal_in_use[slot].store(false);
}
