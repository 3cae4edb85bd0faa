// process_bench_peak_rss: runs a program and writes the peak resident memory the kernel accounted to it,
// in kB, to a file; exits with the program's exit status (128 + the signal when it was killed).
//
//   process_bench_peak_rss RESULT_FILE PROGRAM [ARGUMENTS...]
//
// Why a launcher of its own: the kernel's peak for a process ("maxrss") also takes in the memory of the
// address space it had before its exec, and a child started by a large process (a benchmark with its peers
// and buffers) inherits that size. Started from this small launcher, the program's peak is its own. The
// launcher uses the C library only, so that it stays small.
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: process_bench_peak_rss RESULT_FILE PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  FILE* result = fopen(argv[1], "w");
  if (result == nullptr) return 2;
  fprintf(result, "%ld\n", usage.ru_maxrss);
  fclose(result);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
