// A descendant of the process that started the worker pool, given that process's id again after it died, calls and shuts the pool down without waiting for workers it does not have.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/threads.h"

namespace {

// ThreadSanitizer cannot start threads in a child forked from a process
// with threads, and qemu's user-mode emulation fails its own assertions there.
#if defined(__SANITIZE_THREAD__) || defined(SHRINKAGE_TESTS_UNDER_EMULATOR)
constexpr bool kForkAndThreads = false;
#else
constexpr bool kForkAndThreads = true;
#endif

// Exit codes of the namespace's processes beyond 0 (passed) and 1 (a call
// ran on fewer threads than asked).
constexpr int kNoNamespace = 70;    // no new pid namespace, neither as root nor in a user namespace
constexpr int kNoGivenPid = 71;     // the namespace's next pid could not be set, or was not taken
constexpr int kHang = 72;           // the descendant had not exited after kHangSeconds
constexpr int kOddExit = 73;        // a process ended otherwise
constexpr int kHangSeconds = 3;

void pause(long microseconds) {
  const timespec t = {0, microseconds * 1000L};
  nanosleep(&t, nullptr);
}

// Each of a call's threads waits (at most 1 s) until four have arrived, so
// that every offered worker joins.
void meetFour(void* context, double*) {
  int* arrived = static_cast<int*>(context);
  __atomic_fetch_add(arrived, 1, __ATOMIC_SEQ_CST);
  for (int waited = 0; waited < 1000 && __atomic_load_n(arrived, __ATOMIC_SEQ_CST) < 4; ++waited) pause(1000);
}

int callOnFourThreads() {
  int arrived = 0;
  return runOnWorkers(4, 100, meetFour, &arrived, nullptr);
}

// Waits for `child` at most `seconds` (then kills it): its exit code, or kHang.
int waitAtMost(pid_t child, int seconds) {
  for (long waited = 0; waited < seconds * 1000000L; waited += 1000) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : kOddExit;
    pause(1000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return kHang;
}

// The descendant's part: it has the starter's id; a call on four threads,
// then the shutdown a host runs at exit.
[[noreturn]] void runAsDescendant(pid_t starter) {
  if (getpid() != starter) _exit(kNoGivenPid);
  const int ran = callOnFourThreads();
  shutdownWorkerPool();
  _exit(ran == 4 ? 0 : 1);
}

// The child's part: once the starter (its parent) has died and been reaped,
// it makes the namespace hand out the starter's id to its next child.
[[noreturn]] void runAsChild(pid_t starter) {
  for (int tries = 0; tries < 2000 && (getppid() == starter || kill(starter, 0) == 0); ++tries) pause(1000);
  if (kill(starter, 0) == 0 || errno != ESRCH) _exit(kNoGivenPid);
  const int file = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
  if (file < 0) _exit(kNoGivenPid);
  const std::string last = std::to_string(starter - 1);
  const bool written = write(file, last.data(), last.size()) == ssize_t(last.size());
  close(file);
  if (!written) _exit(kNoGivenPid);
  const pid_t descendant = fork();
  if (descendant < 0) _exit(kOddExit);
  if (descendant == 0) runAsDescendant(starter);
  _exit(waitAtMost(descendant, kHangSeconds));
}

// The namespace's first process (pid 1): starts the starter, which starts a
// pool, forks the child and dies; reaps every process and returns the child's code.
[[noreturn]] void runAsNamespaceInit() {
  const pid_t starter = fork();
  if (starter < 0) _exit(kOddExit);
  if (starter == 0) {
    if (callOnFourThreads() != 4 || workerPoolThreads() != 3) _exit(1);
    const pid_t self = getpid();
    const pid_t child = fork();
    if (child < 0) _exit(kOddExit);
    if (child == 0) runAsChild(self);
    _exit(0);  // its workers end with it
  }
  int childCode = kOddExit;
  for (;;) {
    int status = 0;
    const pid_t done = wait(&status);
    if (done < 0) break;
    if (done != starter) childCode = WIFEXITED(status) ? WEXITSTATUS(status) : kOddExit;
  }
  _exit(childCode);
}

// The process that enters a new pid namespace (as root, or else in a user
// namespace of its own, where writing ns_last_pid is allowed as well).
[[noreturn]] void runInNewPidNamespace() {
  if (unshare(CLONE_NEWPID) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) _exit(kNoNamespace);
  const pid_t init = fork();
  if (init < 0) _exit(kOddExit);
  if (init == 0) runAsNamespaceInit();
  _exit(waitAtMost(init, kHangSeconds + 3));
}

// Fork detection must not be fooled by a reused process id: the descendant
// finds none of the starter's workers and starts its own, and its shutdown
// returns (before, it waited forever to join workers that do not exist).
TEST(WorkerPool, DescendantGivenTheStartersProcessIdCallsAndExits) {
  if (!kForkAndThreads) GTEST_SKIP() << "no fork with threads under ThreadSanitizer or qemu";
  const pid_t outer = fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) runInNewPidNamespace();
  int status = 0;
  ASSERT_EQ(waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  if (code == kNoNamespace) GTEST_SKIP() << "no new pid namespace here, as this user or in a user namespace";
  if (code == kNoGivenPid) GTEST_SKIP() << "the pid namespace did not hand out a chosen id (ns_last_pid)";
  EXPECT_NE(code, kHang) << "the descendant with the starter's id hung (in its call or the pool's shutdown)";
  EXPECT_EQ(code, 0) << "exit code " << code << " (1: its call ran on fewer threads than asked)";
}

}  // namespace
