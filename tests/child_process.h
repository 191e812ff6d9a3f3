// Child processes for the tests that run the real program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A child process that is killed and reaped unless it was reaped already.
class Child {
 public:
  // Starts argv[0] (searched in PATH) with env; closeInChild, when given, is
  // closed in the child; standard output and error go to the files named,
  // when given. Every other descriptor is inherited.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        int closeInChild = -1, const std::string& outFile = {}, const std::string& errFile = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!outFile.empty()) posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), flags, 0644);
    if (!errFile.empty()) posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), flags, 0644);
    Spawn(argv, env, &actions);
  }

  // Starts argv[0] (searched in PATH) with env, its standard output and error
  // on the descriptors given (-1: inherited). The parent keeps its copies.
  struct Streams {
    int out = -1;
    int err = -1;
  };
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, Streams streams) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.out >= 0) posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
    if (streams.err >= 0) posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
    Spawn(argv, env, &actions);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The wait status once the child has ended within timeout.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(20), deadline - std::chrono::steady_clock::now()));
    }
    return std::nullopt;
  }

 private:
  // Starts the process with the file actions, and destroys them.
  void Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    // The child starts with the signal dispositions and mask a shell gives
    // it, whatever this process ignores (the test servers ignore SIGPIPE)
    // or blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (posix_spawnp(&pid_, args[0], actions, &attributes, args.data(), vars.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(actions);
  }

  pid_t pid_ = -1;
};

// This process's environment with each NAME=value of overrides put in place
// of the variable of that name.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    bool replaced = false;
    for (const std::string& o : overrides) {
      replaced = replaced || var.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
    }
    if (!replaced) env.push_back(var);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}
