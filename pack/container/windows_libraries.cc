#include "container/windows_libraries.h"

#include <string.h>

#include <iterator>
#include <unordered_set>

#include "io/text_encoding.h"

namespace {

// The libraries every supported Windows has, in lower case. Compiled from:
// - the KnownDLLs of Windows 10 (22H2) and 11 (23H2), the registry key
//   HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs, which the loader
//   maps from the system folder before anything else (the WoW64 and Arm emulation
//   entries left out: 32-bit Windows has none of them);
// - ntdll, kernelbase, and the libraries the KnownDLLs themselves import
//   (gdi32full, win32u, kernel.appcore, bcryptprimitives, msvcp_win, ucrtbase);
// - the system folder's libraries that the Windows SDK's import libraries (and
//   mingw-w64's of the same name) link a desktop program against, kept only where
//   every edition has them: the N editions, without the media features, lack Media
//   Foundation and Windows Media (mf*, wmvcore, ...), so those are not here, and
//   neither is anything that comes with a redistributable (d3dx9_*, xinput1_3,
//   xaudio2_7, mfc*, the Visual C++ runtimes).
// Checked against Wine 8, which implements the same libraries: its own programs and
// libraries import nothing outside this table but Wine's own, drivers', the Visual C++
// runtimes, and what not every edition has (Media Foundation, d3dxof, jsproxy).
// The C runtimes here are Windows' own: msvcrt, and ucrtbase with msvcp_win since
// Windows 10 (the api-ms-win-crt-* sets lead to it).
const char* const WindowsLibraries[] = {
    "aclui.dll",
    "activeds.dll",
    "advapi32.dll",
    "apphelp.dll",
    "audioses.dll",
    "authz.dll",
    "avicap32.dll",
    "avifil32.dll",
    "avrt.dll",
    "bcrypt.dll",
    "bcryptprimitives.dll",
    "bluetoothapis.dll",
    "cabinet.dll",
    "cfgmgr32.dll",
    "clbcatq.dll",
    "clfsw32.dll",
    "combase.dll",
    "comctl32.dll",
    "comdlg32.dll",
    "coml2.dll",
    "credui.dll",
    "crypt32.dll",
    "cryptbase.dll",
    "cryptnet.dll",
    "cryptsp.dll",
    "cryptui.dll",
    "d2d1.dll",
    "d3d10.dll",
    "d3d10_1.dll",
    "d3d10core.dll",
    "d3d11.dll",
    "d3d12.dll",
    "d3d8.dll",
    "d3d9.dll",
    "d3dcompiler_47.dll",
    "dbgcore.dll",
    "dbgeng.dll",
    "dbghelp.dll",
    "dcomp.dll",
    "ddraw.dll",
    "devobj.dll",
    "dhcpcsvc.dll",
    "dhcpcsvc6.dll",
    "difxapi.dll",
    "dinput.dll",
    "dinput8.dll",
    "dnsapi.dll",
    "dsound.dll",
    "dwmapi.dll",
    "dwrite.dll",
    "dxgi.dll",
    "dxva2.dll",
    "esent.dll",
    "faultrep.dll",
    "fltlib.dll",
    "fwpuclnt.dll",
    "gdi32.dll",
    "gdi32full.dll",
    "gdiplus.dll",
    "glu32.dll",
    "hid.dll",
    "hlink.dll",
    "httpapi.dll",
    "ieframe.dll",
    "iertutil.dll",
    "imagehlp.dll",
    "imm32.dll",
    "iphlpapi.dll",
    "kernel.appcore.dll",
    "kernel32.dll",
    "kernelbase.dll",
    "ksuser.dll",
    "ktmw32.dll",
    "loadperf.dll",
    "lz32.dll",
    "mapi32.dll",
    "mlang.dll",
    "mmdevapi.dll",
    "mpr.dll",
    "mprapi.dll",
    "msacm32.dll",
    "msasn1.dll",
    "mscms.dll",
    "mscoree.dll",
    "msctf.dll",
    "msdmo.dll",
    "msftedit.dll",
    "mshtml.dll",
    "msi.dll",
    "msimg32.dll",
    "mspatcha.dll",
    "msvcp_win.dll",
    "msvcrt.dll",
    "msvfw32.dll",
    "mswsock.dll",
    "msxml3.dll",
    "msxml6.dll",
    "ncrypt.dll",
    "ndfapi.dll",
    "netapi32.dll",
    "newdev.dll",
    "normaliz.dll",
    "nsi.dll",
    "ntdll.dll",
    "ntdsapi.dll",
    "ntmarta.dll",
    "odbc32.dll",
    "odbccp32.dll",
    "ole32.dll",
    "oleacc.dll",
    "oleaut32.dll",
    "oledlg.dll",
    "olepro32.dll",
    "opengl32.dll",
    "pdh.dll",
    "powrprof.dll",
    "prntvpt.dll",
    "profapi.dll",
    "propsys.dll",
    "psapi.dll",
    "qwave.dll",
    "rasapi32.dll",
    "rasdlg.dll",
    "riched20.dll",
    "riched32.dll",
    "rpcrt4.dll",
    "rstrtmgr.dll",
    "sechost.dll",
    "secur32.dll",
    "sensapi.dll",
    "setupapi.dll",
    "sfc.dll",
    "shcore.dll",
    "shdocvw.dll",
    "shell32.dll",
    "shfolder.dll",
    "shlwapi.dll",
    "snmpapi.dll",
    "spoolss.dll",
    "sspicli.dll",
    "sxs.dll",
    "tapi32.dll",
    "tbs.dll",
    "tdh.dll",
    "traffic.dll",
    "ucrtbase.dll",
    "uiautomationcore.dll",
    "url.dll",
    "urlmon.dll",
    "user32.dll",
    "userenv.dll",
    "usp10.dll",
    "uxtheme.dll",
    "version.dll",
    "virtdisk.dll",
    "vssapi.dll",
    "webservices.dll",
    "websocket.dll",
    "wer.dll",
    "wevtapi.dll",
    "win32u.dll",
    "windowscodecs.dll",
    "winhttp.dll",
    "wininet.dll",
    "winmm.dll",
    "winscard.dll",
    "winspool.drv",
    "winsta.dll",
    "wintrust.dll",
    "wintypes.dll",
    "winusb.dll",
    "wlanapi.dll",
    "wldap32.dll",
    "ws2_32.dll",
    "wsnmp32.dll",
    "wsock32.dll",
    "wtsapi32.dll",
    "xinput1_4.dll",
    "xinput9_1_0.dll",
    "xmllite.dll",
    "xpsprint.dll",
};

// API set contracts: the loader resolves these names to whatever library implements
// them on the machine it runs on; no file of that name is ever looked for.
const char* const ApiSetPrefixes[] = {"api-ms-win-", "ext-ms-win-"};

}  // namespace

std::string LibraryKey(const std::string& name) {
  std::string key = name;
  size_t slash = key.find_last_of("\\/");
  size_t dot = key.rfind('.');
  bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (!extension) {
    key += ".dll";
  } else if (dot + 1 == key.size()) {
    key.pop_back();
  }
  return FoldNameCase(key);
}

bool IsWindowsLibrary(const std::string& name) { return IsWindowsLibraryKey(LibraryKey(name)); }

bool IsWindowsLibraryKey(const std::string& key) {
  for (const char* prefix : ApiSetPrefixes) {
    if (key.compare(0, strlen(prefix), prefix) == 0) return true;
  }
  static const std::unordered_set<std::string> libraries(std::begin(WindowsLibraries),
                                                         std::end(WindowsLibraries));
  return libraries.count(key) != 0;
}
