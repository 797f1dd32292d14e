// Telling a start that wine itself failed from a run of the program, which must never be repeated.
#include <gtest/gtest.h>

#include "testing/test_support.h"

TEST(WineFailedStart, OnlyWinesOwnMessagesAndNothingFromTheProgram) {
  const std::string shell_execute =
      "Application could not be started, or no application associated with the specified "
      "file.\r\nShellExecuteEx failed: Internal error.\r\n";
  const std::string shared_memory = "wine: failed to map the shared user data: c0000018\n";
  struct row {
    int status;
    std::string out, err;
    bool failed_start;
  };
  const row rows[] = {
      {1, "", shell_execute, true},
      {1, shell_execute, "", true},
      {1, "", shared_memory, true},
      {1, "", "preloader: Warning: failed to reserve range 00010000-00110000\n" + shared_memory,
       true},
      // The program ran: its own message, its output, its success, or a crash.
      {1, "", "tm: error: couldn't read input\n", false},
      {1, "", shared_memory + "tm: error: couldn't read input\n", false},
      {1, "2\n", shared_memory, false},
      {1, shell_execute + "0 3081\n", "", false},
      {0, "", shell_execute, false},
      {3, "", "wine: Unhandled page fault on read access to 00000000 at address 00401000\n", false},
      // Nothing at all is no evidence of wine's failure.
      {1, "", "", false},
      {1, "", "\n", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.err);
    EXPECT_EQ(wine_failed_start(r.status, r.out, r.err), r.failed_start);
  }
}
