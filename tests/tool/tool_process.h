// Runs the built quavelox tool (or any program) as a child process, as a user's shell would.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// Starts `args` with stdout in `outPath` and stderr in `errPath` (the same file when equal);
// the child's pid, or -1.
inline pid_t SpawnProcess(const std::vector<std::string>& args, const std::string& outPath,
                          const std::string& errPath) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (errPath == outPath) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The child's exit code; 128 + the signal when a signal ended it; -1 when it can't be waited.
inline int WaitProcess(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

// Runs the tool with `args` to completion; its output goes through files in `scratchDir`.
inline ToolRun RunToolProcess(const std::string& scratchDir, std::vector<std::string> args) {
  args.insert(args.begin(), QUAVELOX_TOOL_PATH);
  const std::string out = scratchDir + "/tool.out", err = scratchDir + "/tool.err";
  const int code = WaitProcess(SpawnProcess(args, out, err));
  return ToolRun{code, ReadWholeFile(out), ReadWholeFile(err)};
}
