/*
 * Starts the cleaner in a child process with its standard output and error redirected, and
 * collects both until they close or a deadline passes. The child applies the working directory and
 * environment changes before exec. The parent polls both streams and can keep the bounds of each
 * output write. AfterBanner lets callers compare output while ignoring the build-dependent banner
 * line, which it matches by shape.
 */
#include "tests/support/program_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testing_fs {

namespace {

// "Kelvaro Win32/Durnap.O virus cleaner v2.0.0.1 (Mmm dd yyyy hh:mm:ss) "
// followed by a non-empty notice.
bool IsBanner(const std::string& line) {
  static const char kHead[] = "Kelvaro Win32/Durnap.O virus cleaner v2.0.0.1 (";
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const size_t head = sizeof(kHead) - 1;
  // "Mmm dd yyyy hh:mm:ss" is 20 characters, then ") " and the notice.
  if (line.size() < head + 20 + 3 || line.compare(0, head, kHead) != 0) return false;
  std::string stamp = line.substr(head, 20);
  bool month = false;
  for (const char* m : kMonths) month = month || stamp.compare(0, 3, m) == 0;
  auto digit = [&](size_t i) { return stamp[i] >= '0' && stamp[i] <= '9'; };
  // The day may be space-padded, as in "Mar  5": position 4 is a space or a digit and position 5 a
  // digit.
  bool shape = stamp[3] == ' ' && (stamp[4] == ' ' || digit(4)) && digit(5) && stamp[6] == ' ' &&
               digit(7) && digit(8) && digit(9) && digit(10) && stamp[11] == ' ' && digit(12) &&
               digit(13) && stamp[14] == ':' && digit(15) && digit(16) && stamp[17] == ':' &&
               digit(18) && digit(19);
  return month && shape && line.compare(head + 20, 2, ") ") == 0;
}

}  // namespace

std::string AfterBanner(const std::string& out) {
  size_t end = out.find('\n');
  if (end == std::string::npos || !IsBanner(out.substr(0, end))) return "<no banner>" + out;
  // When the output ends right after the banner's newline, the compared substring is empty and
  // this reports "<no empty line>".
  if (out.compare(end + 1, 1, "\n") != 0) return "<no empty line>" + out;
  // Skips the banner's newline and the empty line after it.
  return out.substr(end + 2);
}

ProgramResult RunCleanerProgram(const std::vector<std::string>& args,
                                const ProgramOptions& options) {
  int outPipe[2], errPipe[2];
  // A sequenced-packet socket delivers each write as one message.
  int outMade =
      options.recordWrites ? socketpair(AF_UNIX, SOCK_SEQPACKET, 0, outPipe) : pipe(outPipe);
  if (outMade != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Closing all four original descriptors after dup2 leaves the child only 1 and 2, so the
    // parent sees end of file once the child exits.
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
    // execv takes non-const char pointers, so the arguments are copied into strings that live
    // until exec.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its write ends, or its reads would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  ProgramResult result;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  time_t deadline = time(nullptr) + options.timeoutSeconds;
  // Large enough for any one write the tests make (a message longer than
  // the buffer would be cut).
  std::vector<char> buffer(options.recordWrites ? 1 << 20 : 4096);
  char* buf = buffer.data();
  while (open > 0) {
    int left = static_cast<int>(deadline - time(nullptr));
    if (left <= 0) {
      result.timedOut = true;
      // After the kill the loop stops, the remaining descriptors are closed below, and waitpid
      // reaps the child, giving status -1.
      kill(pid, SIGKILL);
      break;
    }
    // A timeout or interrupted poll goes back to the deadline check.
    if (poll(fds, 2, left * 1000) <= 0) continue;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // On the packet socket each read returns at most one message, so every append below is one
      // write of the child.
      ssize_t n = read(fds[i].fd, buf, buffer.size());
      // 0 is end of file; a read error also closes that stream.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        if (i == 0 && options.recordWrites) result.writes.emplace_back(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace testing_fs
