#pragma once
// Opening the program's fixed targets (settings pages, the maker's pages) and the notices file
// with their default handler, and whether the program runs as an installed package. Nothing a
// phone or a file names ever reaches ShellExecuteW through here.

#include <filesystem>

#include "app/texts.hpp"

namespace orvane::app {

// ShellExecuteW "open" on the calling thread (COM apartment set up for it); no result.
void shell_open(ShellTarget target);
// The notices file beside the executable (notices_file_path).
void shell_open_file(const std::filesystem::path& file);

bool is_packaged_build();

}  // namespace orvane::app
