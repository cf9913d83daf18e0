// Stands in for "shutdown.exe" in the power tests: writes its command line and arguments, one a
// line, to the file named by ORVANE_RECORDER_OUT, and ends. It never shuts anything down.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  wchar_t out_path[MAX_PATH];
  if (GetEnvironmentVariableW(L"ORVANE_RECORDER_OUT", out_path, MAX_PATH) == 0) return 2;
  std::string text = narrow(GetCommandLineW()) + "\n";
  for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
  text += GetConsoleWindow() == nullptr ? "no console window\n" : "console window\n";
  // Written beside the target and moved over it, so the test never reads half a record.
  const std::wstring temp = std::wstring(out_path) + L".part";
  FILE* f = _wfopen(temp.c_str(), L"wb");
  if (f == nullptr) return 3;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return MoveFileExW(temp.c_str(), out_path, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
