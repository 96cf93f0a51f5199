#include "cli/import_warnings.h"

#include "cli/tool_output.h"

void WarnAboutImports(const ImportCheck& check) {
  if (!ShowsWarnings()) return;  // a hostile payload's tens of thousands, worded for nothing
  for (const MissingImport& missing : check.missing) Warning(MissingImportMessage(missing));
  for (const UnreadableImports& unreadable : check.unreadable) {
    Warning(UnreadableImportsMessage(unreadable));
  }
}
