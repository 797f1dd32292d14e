// Test helpers that use Windows process control: running the program, the temporary root.
#include "testing/test_support.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>

namespace {

// One word of a command line, quoted so that the C runtime splits it back unchanged.
std::string quote_word(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote, which itself gets one more.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + '"';
}

HANDLE create_inheritable(const std::string& path) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The program's standard streams are text streams here; the tests compare "\n" lines.
std::string without_carriage_returns(const std::string& text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lines += text[i];
  return lines;
}

}  // namespace

std::string make_temp_root() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (unsigned attempt = 0;; ++attempt) {
    const std::filesystem::path dir =
        base / ("tessimeter-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(attempt));
    if (CreateDirectoryA(dir.string().c_str(), nullptr)) return dir.string();
    if (GetLastError() != ERROR_ALREADY_EXISTS) std::abort();
  }
}

int count_open_files() {
  // A running process always holds some handles: a count of 0 is a system that does not count
  // them (wine).
  DWORD handles = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &handles) || handles == 0) return -1;
  return static_cast<int>(handles);
}

namespace {

// One start of `program` with its streams in files; status -1 when it could not be started.
program_result start_program(const char* program, const std::string& command_line,
                             const std::string& out_path, const std::string& err_path) {
  // UTF-8 names reach the program as Unicode; CreateProcessW may write into the words.
  std::wstring words(static_cast<std::size_t>(
                         MultiByteToWideChar(CP_UTF8, 0, command_line.c_str(), -1, nullptr, 0)),
                     L'\0');
  MultiByteToWideChar(CP_UTF8, 0, command_line.c_str(), -1, words.data(),
                      static_cast<int>(words.size()));
  std::wstring wide_program(
      static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, program, -1, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, program, -1, wide_program.data(),
                      static_cast<int>(wide_program.size()));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = create_inheritable(out_path);
  startup.hStdError = create_inheritable(err_path);
  PROCESS_INFORMATION process = {};
  program_result result;
  if (startup.hStdOutput != INVALID_HANDLE_VALUE && startup.hStdError != INVALID_HANDLE_VALUE &&
      CreateProcessW(wide_program.c_str(), words.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &process)) {
    // Under a loaded wine a process now and then hangs for good, every thread of it waiting on
    // wine's own locks: no test program runs this long, so such a run is ended and counted as a
    // failed start, to be started again.
    constexpr DWORD longest_run_ms = 300000;
    if (WaitForSingleObject(process.hProcess, longest_run_ms) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
    } else {
      DWORD status = 0;
      if (GetExitCodeProcess(process.hProcess, &status)) result.status = static_cast<int>(status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (HANDLE h : {startup.hStdOutput, startup.hStdError})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  result.out = without_carriage_returns(read_file(out_path));
  result.err = without_carriage_returns(read_file(err_path));
  return result;
}

}  // namespace

program_result run_program_at(const char* program, const std::string& name,
                              const std::vector<std::string>& words,
                              const std::string& stdout_path) {
  const std::string dir = make_temp_dir();
  const std::string out_path = stdout_path.empty() ? dir + "/stdout" : stdout_path;
  const std::string err_path = dir + "/stderr";
  std::string command_line = quote_word(name);
  for (const std::string& w : words) {
    command_line += ' ';
    command_line += quote_word(w);
  }
  // Under wine a start fails now and then before the program runs (CreateProcess fails, or the
  // new process dies in wine's own start-up): start it again, at most 3 times more.
  program_result result;
  for (int attempt = 0; attempt < 4; ++attempt) {
    result = start_program(program, command_line, out_path, err_path);
    if (result.status != -1 && !wine_failed_start(result.status, result.out, result.err)) break;
  }
  if (!stdout_path.empty()) result.out.clear();
  return result;
}
