// Runs the built cleaner as a user would and captures what it prints.
#ifndef TESTS_SUPPORT_PROGRAM_RUNNER_H_
#define TESTS_SUPPORT_PROGRAM_RUNNER_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_fs {

struct ProgramResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or -1 when killed
  bool timedOut = false;
  // With ProgramOptions::recordWrites: what each write to standard output
  // carried, in order (`out` is all of them).
  std::vector<std::string> writes;
};

struct ProgramOptions {
  std::string cwd;  // empty: inherit
  // Environment changes: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
  int timeoutSeconds = 60;
  // Run the build of the program whose platform layer injects the faults
  // named in KDC_FAULTS (see tests/platform/fault_platform.cc).
  bool withFaults = false;
  // Standard output is a socket that keeps the bounds of every write (not
  // a pipe), so that ProgramResult::writes tells how the output was written.
  bool recordWrites = false;
};

ProgramResult RunCleanerProgram(const std::vector<std::string>& args,
                                const ProgramOptions& options = {});

// Output after the banner: strips the banner line (matched by its shape,
// whatever the build's date, time and notice) and the empty line after it,
// and fails (returns "<no banner>...") when they are not there.
std::string AfterBanner(const std::string& out);

}  // namespace testing_fs

#endif  // TESTS_SUPPORT_PROGRAM_RUNNER_H_
