// Closes a window of another program as its close box does: close_window.exe TITLE sends the
// first top-level window with that exact title the system command SC_CLOSE. Exit code 1 when no
// such window exists. For the Windows desktop test, which has no window manager to click.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HWND window = FindWindowW(nullptr, argv[1]);
  if (window == nullptr) return 1;
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  return 0;
}
