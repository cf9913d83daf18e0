// Stands in for the program's elevated copy in the relaunch tests. ORVANE_HELPER_MODE "exit0" or
// "exit1" ends with that code; "wait" stays until the event named by ORVANE_HELPER_RELEASE is set
// (at most a minute). Its arguments, one a line, go to the file named by ORVANE_HELPER_OUT first.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring out = variable(L"ORVANE_HELPER_OUT");
  if (!out.empty()) {
    std::wstring text;
    for (int i = 1; i < argc; ++i) text += std::wstring(argv[i]) + L"\n";
    const std::wstring temp = out + L".part";
    FILE* f = _wfopen(temp.c_str(), L"wb");
    if (f == nullptr) return 3;
    std::fwrite(text.data(), sizeof(wchar_t), text.size(), f);
    std::fclose(f);
    MoveFileExW(temp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  const std::wstring mode = variable(L"ORVANE_HELPER_MODE");
  if (mode == L"exit0") return 0;
  if (mode == L"wait") {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, variable(L"ORVANE_HELPER_RELEASE").c_str());
    if (release == nullptr) return 4;
    WaitForSingleObject(release, 60000);
    CloseHandle(release);
    return 0;
  }
  return 1;
}
