// The launcher's one job: unpack every file stored in its own executable into the work
// directory and start the stored program.
#ifndef STAGELIFT_BOOTSTRAP_LAUNCH_SEQUENCE_H_
#define STAGELIFT_BOOTSTRAP_LAUNCH_SEQUENCE_H_

// Reads the payload behind the launcher's own image and extracts its rows in directory
// order into the work directory, each file scheduled for deletion at the next restart
// once written. Then starts the last extracted file whose name ends in ".exe" with the
// command line "\"<program>\" --path=\"<launcher>\"", in the launcher's own current
// directory, and does not wait for it.
//
// True when the sequence ran to its end: also for a payload without rows, without a
// program, or whose program could not be started. False on the first failure: the own
// file cannot be opened, the payload is missing or malformed, a row cannot be inflated,
// there is no work directory this run created, or a file cannot be created or written
// in full. Files extracted before a failure stay, scheduled; a file that could not be
// written in full is closed and deleted (scheduled for deletion at the restart when it
// cannot be deleted); nothing is started.
bool LaunchSequence();

#endif  // STAGELIFT_BOOTSTRAP_LAUNCH_SEQUENCE_H_
