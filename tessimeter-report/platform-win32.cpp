// The report's system calls on Windows: consoles, binary streams, and names as UTF-8: the
// command line read as Unicode with its wildcards expanded, files opened by their Unicode names.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

#include "tessimeter-report/program.h"

void use_binary_mode(std::FILE* stream) {
  _setmode(_fileno(stream), _O_BINARY);
}

bool error_stream_is_terminal() {
  return _isatty(_fileno(stderr)) != 0;
}

namespace {

std::wstring wide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
  return result;
}

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n,
                      nullptr, nullptr);
  return result;
}

// The command line split as the C runtime splits it: blanks part words outside quotes; 2n
// backslashes before a quote are n backslashes and the quote opens or closes quoting, 2n + 1
// are n and a literal quote; other backslashes are themselves; "" inside quotes is a quote.
std::vector<std::wstring> split_command_line(const wchar_t* line) {
  std::vector<std::wstring> words;
  const wchar_t* p = line;
  for (;;) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (*p == L'\0') break;
    std::wstring word;
    bool in_quotes = false;
    for (; *p != L'\0' && (in_quotes || (*p != L' ' && *p != L'\t')); ++p) {
      if (*p == L'\\') {
        std::size_t backslashes = 0;
        while (p[backslashes] == L'\\') ++backslashes;
        if (p[backslashes] != L'"') {
          word.append(backslashes, L'\\');
          p += backslashes - 1;
          continue;
        }
        word.append(backslashes / 2, L'\\');
        p += backslashes;
        if (backslashes % 2 == 1) {
          word += L'"';
          continue;
        }
      }
      if (*p == L'"') {
        if (in_quotes && p[1] == L'"') {
          word += L'"';
          ++p;
        } else {
          in_quotes = !in_quotes;
        }
        continue;
      }
      word += *p;
    }
    words.push_back(word);
  }
  return words;
}

wchar_t fold(wchar_t c) {
  return static_cast<wchar_t>(reinterpret_cast<std::uintptr_t>(
      CharUpperW(reinterpret_cast<wchar_t*>(static_cast<std::uintptr_t>(c)))));
}

// Whether `name` matches `pattern` of * and ?, letter case folded as the file system folds it.
bool matches(const wchar_t* pattern, const wchar_t* name) {
  if (*pattern == L'\0') return *name == L'\0';
  if (*pattern == L'*')
    return matches(pattern + 1, name) || (*name != L'\0' && matches(pattern, name + 1));
  if (*name == L'\0') return false;
  if (*pattern != L'?' && fold(*pattern) != fold(*name)) return false;
  return matches(pattern + 1, name + 1);
}

// The files a word with wildcards in its last part names, in name order; the word itself when
// none does.
std::vector<std::string> expand_wildcards(const std::wstring& word) {
  const std::size_t last = word.find_last_of(L"/\\:");
  const std::wstring folder = last == std::wstring::npos ? L"" : word.substr(0, last + 1);
  const std::wstring pattern = word.substr(folder.size());
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(word.c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // The system also matches the short 8.3 names: "*.png" would find "a.pngx" by "A~1.PNG".
      if (name == L"." || name == L".." || !matches(pattern.c_str(), name.c_str())) continue;
      found.push_back(folder + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  if (found.empty()) return {utf8(word)};
  std::sort(found.begin(), found.end(), [](const std::wstring& a, const std::wstring& b) {
    const int order = CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                           static_cast<int>(b.size()), TRUE);
    return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
  });
  std::vector<std::string> names;
  for (const std::wstring& name : found) names.push_back(utf8(name));
  return names;
}

}  // namespace

std::vector<std::string> program_words(int argc, char** argv) {
  const std::vector<std::wstring> words = split_command_line(GetCommandLineW());
  if (words.empty()) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> result = {utf8(words[0])};
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::wstring& word = words[i];
    // No file name holds * or ?, so a word with them in its last part is a pattern, quoted or
    // not (for a folder with a space); options ("-?") are not.
    const std::size_t last = word.find_last_of(L"/\\:");
    const std::size_t wild = word.find_first_of(L"*?");
    if (word.empty() || word[0] == L'-' || wild == std::wstring::npos ||
        (last != std::wstring::npos && wild < last)) {
      result.push_back(utf8(word));
      continue;
    }
    for (std::string& name : expand_wildcards(word)) result.push_back(std::move(name));
  }
  return result;
}

// The report's own fopen and remove (the linker sends every call of the program's to them): names
// are UTF-8.
extern "C" std::FILE* __wrap_fopen(const char* name, const char* mode) {
  return _wfopen(wide(name).c_str(), wide(mode).c_str());
}

extern "C" int __wrap_remove(const char* name) {
  return _wremove(wide(name).c_str());
}

std::string fold_file_name(const std::string& name) {
  std::wstring folded = wide(name);
  if (!folded.empty()) CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  return utf8(folded);
}

bool identify_file(const std::string& name, file_identity& identity) {
  const HANDLE file =
      CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known) return false;
  identity.device = information.dwVolumeSerialNumber;
  identity.number = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  return true;
}

namespace {

// Temporary files to remove on Ctrl-C or SIGTERM (the C runtime calls the handler on a thread of
// its own).
constexpr int signal_slots = 4;
wchar_t signal_names[signal_slots][1024];
std::atomic<bool> signal_in_use[signal_slots];

extern "C" void remove_and_end(int signal) {
  for (int i = 0; i < signal_slots; ++i)
    if (signal_in_use[i].load()) DeleteFileW(signal_names[i]);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

int remember_for_signal(const std::wstring& name) {
  static const bool caught = [] {
    for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, remove_and_end);
    return true;
  }();
  (void)caught;
  if (name.size() >= std::size(signal_names[0])) return -1;
  for (int i = 0; i < signal_slots; ++i) {
    if (signal_in_use[i].load()) continue;
    std::wmemcpy(signal_names[i], name.c_str(), name.size() + 1);
    signal_in_use[i].store(true);
    return i;
  }
  return -1;
}

}  // namespace

std::FILE* create_temporary_beside(const std::string& path, std::string& temporary, int& slot) {
  slot = -1;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temporary = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount() + attempt);
    const std::wstring name = wide(temporary);
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      errno = GetLastError() == ERROR_PATH_NOT_FOUND || GetLastError() == ERROR_FILE_NOT_FOUND
                  ? ENOENT
                  : EACCES;
      break;
    }
    slot = remember_for_signal(name);
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
    std::FILE* file = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
    if (file != nullptr) return file;
    if (descriptor >= 0)
      _close(descriptor);
    else
      CloseHandle(handle);
    DeleteFileW(name.c_str());
    forget_on_signal(slot);
    slot = -1;
    errno = EIO;
    break;
  }
  temporary.clear();
  return nullptr;
}

void forget_on_signal(int slot) {
  if (slot >= 0 && slot < signal_slots) signal_in_use[slot].store(false);
}

bool rename_over(const std::string& temporary, const std::string& path) {
  if (MoveFileExW(wide(temporary).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  errno = EACCES;
  return false;
}
