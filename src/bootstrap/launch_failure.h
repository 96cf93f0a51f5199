// The launcher's own failures and the exit codes a launcher that waits for its program
// ends with for them. The codes are Windows system error codes that deployment tools
// already know; they are documented in one table (the manual page and the vendor's
// guide) and stay as they are from one version to the next. None is 0. A launcher that
// does not wait ends with 0 whatever happened, as it always has.
//
// Portable: the launcher and its tests share it.
#ifndef STAGELIFT_BOOTSTRAP_LAUNCH_FAILURE_H_
#define STAGELIFT_BOOTSTRAP_LAUNCH_FAILURE_H_

#include <stdint.h>

enum class LaunchFailure {
  None,
  // Another launcher holds the single-instance event.
  AnotherCopy,
  // A file or the work directory could not be written: the disk is full.
  DiskFull,
  // The user declined the elevation prompt of a program that needs administrator rights.
  ElevationDeclined,
  // The user cancelled the extraction in the progress window.
  Cancelled,
  // The launcher's own file cannot be read, or its payload is missing or malformed, or a
  // row does not inflate.
  DamagedPayload,
  // There is no work directory this run created, or a file cannot be created or written
  // there for another reason than a full disk.
  CannotWriteFiles,
  // The program cannot be started, or not waited for.
  ProgramNotStarted,
  // The program's command line would be longer than CreateProcessW takes.
  CommandLineTooLong,
};

// The exit code of `failure`; 0 for None.
constexpr uint32_t LaunchFailureExitCode(LaunchFailure failure) {
  switch (failure) {
    case LaunchFailure::None:
      return 0;
    case LaunchFailure::AnotherCopy:
      return 1618;  // ERROR_INSTALL_ALREADY_RUNNING
    case LaunchFailure::DiskFull:
      return 112;  // ERROR_DISK_FULL
    // Both mean that the user said no.
    case LaunchFailure::ElevationDeclined:
    case LaunchFailure::Cancelled:
      return 1602;  // ERROR_INSTALL_USEREXIT
    case LaunchFailure::DamagedPayload:
      return 1392;  // ERROR_FILE_CORRUPT
    case LaunchFailure::CannotWriteFiles:
      return 82;  // ERROR_CANNOT_MAKE
    case LaunchFailure::ProgramNotStarted:
      return 575;  // ERROR_APP_INIT_FAILURE
    case LaunchFailure::CommandLineTooLong:
      return 1639;  // ERROR_INVALID_COMMAND_LINE
  }
  return 1603;  // ERROR_INSTALL_FAILURE: never reached
}

// Whether `failure` is one the failure box tells the user of: a payload that could not be
// unpacked. Another copy running ends quietly, and a program that could not be started
// shows nothing of the launcher's (the user who declined the prompt knows), as always; nor
// does a cancelled extraction (the user cancelled it).
constexpr bool LaunchFailureShowsBox(LaunchFailure failure) {
  return failure == LaunchFailure::DamagedPayload || failure == LaunchFailure::DiskFull ||
         failure == LaunchFailure::CannotWriteFiles;
}

#endif  // STAGELIFT_BOOTSTRAP_LAUNCH_FAILURE_H_
