#include "cli/import_warnings.h"

#include "cli/tool_output.h"

void WarnAboutImports(const ImportCheck& check) {
  for (const MissingImport& missing : check.missing) Warning(MissingImportMessage(missing));
  for (const UnreadableImports& unreadable : check.unreadable) {
    Warning(UnreadableImportsMessage(unreadable));
  }
}
