/*
 * Keeps the window's last size in a small text file. Words reads the text piece by piece, and
 * parse accepts only the exact layout that save writes. load reads at most kMaxFileBytes and turns
 * each failure into an empty result. Only a missing file passes without a warning. save makes the
 * folder and writes the whole text through one atomic write.
 */
#include "game/shell/KeptWindowSize.h"

#include <charconv>
#include <string>
#include <system_error>

#include "platform/base/Log.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/Paths.h"

namespace fs = std::filesystem;

namespace {

// The file is a few short lines: anything larger is not one.
constexpr uint64_t kMaxFileBytes = 4096;
// Both width and height must lie in 1..kMaxSide to parse; a zero or larger side rejects the whole
// file.
constexpr int kMaxSide = 16384;

// Reads the text's words in order; a number out of its range (or of int's) is no match.
class Words {
  public:
    explicit Words(std::string_view text) : rest_(text) {}
    // Matches the exact bytes with no whitespace skipped, so "size  800" (two spaces) fails at the
    // number that follows.
    bool literal(std::string_view word) {
        if (rest_.substr(0, word.size()) != word) return false;
        rest_.remove_prefix(word.size());
        return true;
    }
    bool number(int* out, int lowest, int highest) {
        // The leading digit test rejects '-' and '+' before from_chars runs. A value past int's
        // range fails through its error code, and on any failure *out and the rest stay untouched.
        if (rest_.empty() || rest_[0] < '0' || rest_[0] > '9') return false;
        int value = 0;
        const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
        if (error != std::errc() || value < lowest || value > highest) return false;
        rest_.remove_prefix(static_cast<size_t>(end - rest_.data()));
        *out = value;
        return true;
    }
    bool done() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

}  // namespace

fs::path KeptWindowSize::defaultPath() {
    const fs::path folder = plat::Paths::userFolder("XDG_STATE_HOME", ".local/state", "potemaru");
    return folder.empty() ? fs::path() : folder / "window";
}

std::optional<KeptWindowSize> KeptWindowSize::parse(std::string_view text) {
    Words words(text);
    KeptWindowSize kept;
    int fullscreen = 0, maximized = 0;
    // Example: "size 800 600\nfullscreen 1\n" gives 800 x 600, fullscreen, not maximised. Text
    // missing its last newline fails at the final literal.
    if (!words.literal("size ") || !words.number(&kept.width, 1, kMaxSide) || !words.literal(" ") ||
        !words.number(&kept.height, 1, kMaxSide) || !words.literal("\nfullscreen ") ||
        !words.number(&fullscreen, 0, 1) || !words.literal("\n"))
        return std::nullopt;
    // Anything left must be exactly one "maximized 0|1\n" line ending the text; trailing bytes of
    // any other kind reject the file.
    if (!words.done() && (!words.literal("maximized ") || !words.number(&maximized, 0, 1) ||
                          !words.literal("\n") || !words.done()))
        return std::nullopt;
    kept.fullscreen = fullscreen == 1;
    kept.maximized = maximized == 1;
    return kept;
}

std::optional<KeptWindowSize> KeptWindowSize::load(const fs::path& path) {
    if (path.empty()) return std::nullopt;
    const auto file = plat::FileManager::readFile(path, kMaxFileBytes);
    // A missing file is the normal first run, so it returns nothing without a warning.
    if (file.status == plat::FileManager::ReadResult::Status::Missing) return std::nullopt;
    if (file.status == plat::FileManager::ReadResult::Status::TooLarge) {
        plat::logWarning(
            "potemaru: %s is too large (over %llu bytes) to be the window's last size; the window is fitted "
            "to the screen",
            path.c_str(), static_cast<unsigned long long>(kMaxFileBytes));
        return std::nullopt;
    }
    if (!file.read()) {
        plat::logWarning("potemaru: the window's last size in %s could not be read (%s)", path.c_str(),
                         file.error.message().c_str());
        return std::nullopt;
    }
    const auto kept =
        parse(std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
    if (!kept)
        plat::logWarning("potemaru: %s holds no window size; the window is fitted to the screen",
                         path.c_str());
    return kept;
}

bool KeptWindowSize::save(const fs::path& path) const {
    if (path.empty()) return false;
    std::error_code error;
    // The folder's error is not checked here; writeFileAtomically's result alone decides what save
    // returns.
    fs::create_directories(path.parent_path(), error);
    // Always writes the maximized line, in the layout parse reads back.
    const std::string text = "size " + std::to_string(width) + " " + std::to_string(height) +
                             "\nfullscreen " + (fullscreen ? "1" : "0") + "\nmaximized " +
                             (maximized ? "1" : "0") + "\n";
    return plat::writeFileAtomically(path, text);
}
