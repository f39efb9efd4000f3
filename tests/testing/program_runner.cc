/*
 * Runs the cleaner in a child process with standard output and error on pipes, collects both until
 * they close or a deadline passes, and strips the banner line. The banner is matched with a
 * regular expression. The child applies the working directory and environment changes before exec,
 * and the parent polls both pipes in one loop.
 */
#include "tests/testing/program_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace testing_fs {

// The day field "[ 0-9][0-9]" accepts a space-padded day such as " 5". The notice after ") " must
// be non-empty and stay on the banner line.
const char kBannerPattern[] =
    "Kelvaro Win32/Durnap\\.O virus cleaner v2\\.0\\.0\\.1 "
    "\\((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-9][0-9] [0-9]{4} "
    "[0-9]{2}:[0-9]{2}:[0-9]{2}\\) [^\n]+";

std::string AfterBanner(const std::string& out) {
  size_t end = out.find('\n');
  if (end == std::string::npos) return "<no banner>" + out;
  std::string banner = out.substr(0, end);
  // regex_match needs the whole line to match, so any extra text before the banner fails; the
  // regex is compiled anew on each call.
  if (!std::regex_match(banner, std::regex(kBannerPattern))) return "<no banner>" + out;
  if (out.compare(end + 1, 1, "\n") != 0) return "<no empty line>" + out;
  return out.substr(end + 2);
}

ProgramResult RunCleanerProgram(const std::vector<std::string>& args,
                                const ProgramOptions& options) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Closing the four original descriptors after dup2 leaves the child only 1 and 2, so the
    // parent gets end of file when it exits.
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    // 126 marks a failed chdir and 127 below a failed exec.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : options.env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::vector<char*> argv;
    std::string program = options.withFaults ? KDC_CLEANER_FAULTS_PROGRAM : KDC_CLEANER_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Without closing its write ends the parent would never see end of file on either pipe.
  close(outPipe[1]);
  close(errPipe[1]);
  ProgramResult result;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  time_t deadline = time(nullptr) + options.timeoutSeconds;
  // A pipe read may join or split the child's writes, so only the concatenated out and err are
  // kept.
  char buf[4096];
  while (open > 0) {
    int left = static_cast<int>(deadline - time(nullptr));
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // A timeout or interrupted poll falls back to the deadline check at the top of the loop.
    if (poll(fds, 2, left * 1000) <= 0) continue;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      // 0 is end of file; a read error also retires that stream.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  // waitpid runs on every path, including after SIGKILL, so the child is reaped and a killed child
  // reports -1.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace testing_fs
