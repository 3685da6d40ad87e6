#pragma once
// What the game's window was when the player last left it: its normal size (outside fullscreen and
// maximised), and whether it was fullscreen or maximised. Kept in one small file under
// ${XDG_STATE_HOME:-~/.local/state}/potemaru/ (the desktop's own state, not the game's data: a new --home
// opens the window as the last one did), written atomically:
//   size WIDTH HEIGHT
//   fullscreen 0|1
//   maximized 0|1      (missing in the files of earlier versions: not maximised)
#include <filesystem>
#include <optional>
#include <string_view>

struct KeptWindowSize {
    int width = 0;
    int height = 0;
    bool fullscreen = false;
    bool maximized = false;

    // ${XDG_STATE_HOME:-$HOME/.local/state}/potemaru/window; empty when neither variable is set.
    static std::filesystem::path defaultPath();
    // Nothing when the file is missing, unreadable, too large or not a kept size (said in one line then).
    static std::optional<KeptWindowSize> load(const std::filesystem::path& path);
    // The file's text as load reads it; nothing when it is not a kept size.
    static std::optional<KeptWindowSize> parse(std::string_view text);
    // Makes the folder when missing; false with a log line when it cannot be written.
    bool save(const std::filesystem::path& path) const;
};
