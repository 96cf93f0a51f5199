// The program's whole process tree, for a launcher that waits: a job object that the
// program is assigned to as it starts, so that every process it starts in turn belongs
// to the job too (none may leave it: breakaway is not allowed), and the wait that ends
// when the last of them has ended. A setup that hands over to a second stage and ends
// at once is then waited for until the second stage ends, and its files stay until then.
//
// The plain start assigns the program while it is still suspended, before it has run
// an instruction, so nothing escapes. The elevated start cannot: the shell starts the
// program running, and it is assigned only once the shell hands its handle back. A
// process it started before that is adopted then (AdoptEarlyDescendants).
#ifndef STAGELIFT_BOOTSTRAP_PROCESS_TREE_H_
#define STAGELIFT_BOOTSTRAP_PROCESS_TREE_H_

#include <windows.h>

#include "fs/scoped_handle.h"

class ProcessTree {
 public:
  // Makes the job (once) and the completion port that tells when its last process has ended.
  // False when the job cannot be made: job() is then null and the program is waited for
  // by itself, as a launcher without a job would. A port that cannot be made or bound
  // leaves the job, whose end is then polled.
  bool Create();

  HANDLE job() const { return job_.get(); }

  // Waits until `process` has ended and then every process of the job too (the job holds
  // only the program's tree). False when a wait fails.
  bool Wait(HANDLE process);

  ProcessTree() = default;
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

 private:
  ScopedKernelHandle job_;
  ScopedKernelHandle port_;
  bool portBound_ = false;
};

// Assigns to `job` the processes that `process` started before it was assigned (or
// before it ended, when it ended before it could be assigned), and those they started,
// as far as they still run: every process whose parent is one of them and which began
// after it (a process identifier is used again once its process has ended, so an older
// process that names it as its parent is not its child). A process that cannot be
// opened or assigned stays outside and is not waited for, and so does one whose parent
// ended before it was found: the system keeps no record of a parent that has gone.
void AdoptEarlyDescendants(HANDLE job, HANDLE process);

#endif  // STAGELIFT_BOOTSTRAP_PROCESS_TREE_H_
