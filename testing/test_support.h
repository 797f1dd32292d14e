// Helpers shared by the tests: running the built program, temporary files, small pictures.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "images/image.h"

struct program_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built tessimeter with argv[0] = `name` and the given words; standard output goes to
// `stdout_path` when one is given. On Windows the streams are text: "\r\n" is read back as "\n".
program_result run_program(const std::string& name, const std::vector<std::string>& words,
                           const std::string& stdout_path = "");
// The same for another program of the build (made by the platform's file).
program_result run_program_at(const char* program, const std::string& name,
                              const std::vector<std::string>& words,
                              const std::string& stdout_path = "");

// Whether wine itself failed to start a program that ended with `status` and wrote `out` and
// `err`: a failing status, and on standard output and standard error together wine's own
// start-failure messages (start.exe prints its own on standard output) and nothing else. Once
// started, the programs of this build report each of their own failures on standard error, so a
// run in which one started never looks like this.
bool wine_failed_start(int status, const std::string& out, const std::string& err);

// A fresh empty directory for one test, removed with its files at the end of the process.
std::string make_temp_dir();

// Made by the platform's file: a new empty directory of this process's own in the system's
// temporary directory; make_temp_dir puts the tests' directories in it.
std::string make_temp_root();

// Made by the platform's file: the number of files (descriptors or handles) this process has
// open, or -1 where the system does not tell.
int count_open_files();

// Path of a file of the test sets kept under testing/ ("pngsuite/basn0g01.png").
std::string test_file(const std::string& relative);

// The whole contents of a file, or empty.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// An RGB record from rows of '.' (white) and '#' (black) characters.
image* picture_from_rows(const std::vector<std::string>& rows);
// A 1-channel record from rows of '.' (255) and '#' (0).
image* mask_from_rows(const std::vector<std::string>& rows);
// A mask as rows of '.' and '#' (any non-zero byte shows as '.').
std::vector<std::string> rows_of_mask(const image* mask);

// A PNG chunk: length, type, body and checksum.
std::string png_chunk(const char* type, const std::string& body);

// A PNG file whose valid header claims the given size and colour type, followed by a scrap of
// image data: for refusals that must happen before anything of that size is allocated.
std::string png_claiming_size(std::uint32_t width, std::uint32_t height, int depth, int type);

// Writes a picture of the rows to a new PNG file in `dir` and returns its path.
std::string write_picture(const std::string& dir, const std::string& name,
                          const std::vector<std::string>& rows);

// Occupied boxes per level of a mask (0 shape, anything else background), counted pixel by
// pixel from the definition: with `edge` only the shape pixels with a background neighbour above,
// below, left or right, what lies outside the mask being background when `background_around`
// is set and no neighbour otherwise; level k counts the boxes (x >> k, y >> k) that hold a
// shape pixel, up to the single box of the smallest power-of-two square around the mask.
std::vector<std::int64_t> brute_force_counts(const image* mask, bool edge,
                                             bool background_around = false);
