#!/usr/bin/env bash
# Sourced by the scripts that build a Debian source package for the Windows tree
# (tools/libdeflate-win.sh, tools/liblzma-win.sh). Defines:
#
#   DebianSourceEntries SOURCE   makes sure apt can fetch the source package SOURCE: when
#                                no source entry is configured it adds one (deb-src) for
#                                the release's own Debian archives, taken from
#                                /etc/apt/sources.list.d/debian.sources or
#                                /etc/apt/sources.list, and updates the lists. Returns 1,
#                                with a message, when there is nothing to add it beside.
#
# Expects $sudo ("" or "sudo") and names itself in messages by $tool.

DebianSourceEntries() {
  local source=$1
  if apt-cache showsrc "$source" 2>/dev/null | grep -q "^Package: $source\$"; then
    return 0
  fi
  # The source entries mirror the binary ones of the Debian archives (deb822 or one-line).
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        binary = 0
        for (i = 1; i <= NF; i++)
          if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) binary = 1
        if (!binary) next
        if (stanzas++) printf "\n"
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          if ($i ~ /^Types:/) $i = "Types: deb-src"
          print $i
        }
      }' /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/stagelift-deb-src.sources >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[ \t]*deb[ \t]/deb-src /p' /etc/apt/sources.list |
      $sudo tee /etc/apt/sources.list.d/stagelift-deb-src.list >/dev/null
  else
    echo "$tool: no Debian source list to add a deb-src entry beside" >&2
    return 1
  fi
  $sudo apt-get update -qq
}
