// Runs a program with stderr on a pseudo-terminal of a set width, as a user's terminal window,
// and splits what it drew into the lines a redraw leaves.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// Runs `args` with stderr on a pseudo-terminal of `columns` columns, stdout in `outPath`, to
// its end, and returns what the terminal received.
inline std::string RunOnTerminal(const std::vector<std::string>& args, int columns,
                                 const std::string& outPath) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "(no pty)";
  std::vector<std::string> full = args;
  std::vector<char*> argv;
  for (std::string& a : full)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  std::string seen;
  char buffer[4096];
  // Until the child's end closes the terminal's last writer (EIO or 0).
  while (started) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  if (started) waitpid(pid, &status, 0);
  return seen;
}

// The pieces between carriage returns and newlines, with the clear-to-end-of-line removed.
inline std::vector<std::string> DrawnLines(const std::string& terminal) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < terminal.size(); ++i) {
    if (terminal.compare(i, 3, "\033[K") == 0) {
      i += 2;
    } else if (terminal[i] == '\r' || terminal[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += terminal[i];
    }
  }
  return lines;
}
