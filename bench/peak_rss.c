/* peak_rss PROGRAM [ARGS...]: runs PROGRAM and writes its peak resident
 * memory in KiB to standard error; the exit code is PROGRAM's.
 *
 * The kernel carries a process's peak across exec, so whatever starts the
 * program counts too: GNU time's forked image adds about 0.4 MiB. This
 * starter is static and tiny, and with vfork the program's own image is
 * what counts. The kernel's counters are approximate for very small
 * figures (per-CPU batches of a few dozen pages). */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak_rss PROGRAM [ARGS...]\n");
    return 2;
  }
  pid_t pid = vfork();
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 2;
  fprintf(stderr, "%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
