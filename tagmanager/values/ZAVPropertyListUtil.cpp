/*
 * Reads, writes and removes named binary property lists under the app's Documents folder,
 * converting between ZAVObject values and the platform's property-list values. Synchronous writes
 * serialize the value and replace the file atomically. Asynchronous writes record the newest value
 * for each file name under a shared lock, then queue a job that writes whatever value is newest
 * when the job runs.
 */
#include "tagmanager/values/ZAVPropertyListUtil.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/base/Lasting.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/Paths.h"
#include "platform/storage/PropertyList.h"
#include "tagmanager/base/ZAVLog.h"
#include "tagmanager/values/ZAVAsyncUtil.h"

namespace {

// A value with no property-list form arrives empty and is logged as a failure; in both failure
// cases the file on disk is left unchanged.
bool writeSerialized(const std::string& name, const std::optional<plat::Value>& value) {
    std::optional<plat::Bytes> bytes;
    if (value) bytes = plat::PropertyList::serialize(*value, plat::PropertyList::Format::Binary);
    if (!bytes) {
        ZAVLog::warning(zavFormat("Failed to Write property list %s with error %s", name.c_str(),
                                  "the object has no property-list form"));
        return false;
    }
    auto path = ZAVPropertyListUtil::plistFilePath(name);
    if (!plat::writeFileAtomically(path, *bytes)) {
        ZAVLog::warning(zavFormat("Failed to Write property list %s with error %s", name.c_str(),
                                  "the file could not be written"));
        return false;
    }
    return true;
}

// The last value asked for of each file, and how far the writes have come. A write handed to the queue
// writes the last value not yet written, so a write handed over late cannot put back an older one.
struct Asked {
    // count rises with each async request, and written holds the highest count whose job has
    // finished its write, whether or not that write succeeded; equal numbers mean nothing is
    // pending.
    uint64_t count = 0;
    uint64_t written = 0;
    std::optional<plat::Value> value;
};
struct LastAsked {
    std::mutex mutex;
    std::map<std::string, Asked> byName;
};

// The queue's work uses it until the very end.
LastAsked& lastAsked() {
    static plat::Lasting<LastAsked> shared;
    return *shared;
}

}  // namespace

std::filesystem::path ZAVPropertyListUtil::plistFilePath(const std::string& name) {
    return plat::Paths::documents() / name;
}

ZAVObjectPtr ZAVPropertyListUtil::readPropertyList(const std::string& name) {
    auto path = plistFilePath(name);
    std::string bytes;
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    // A missing file, a size that cannot be read, or a file larger than the parser's limit leaves
    // bytes empty, so each of these, like an empty file, is logged and returned as no file.
    if (!error && size <= plat::PropertyList::kMaxInputSize) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.empty()) {
        ZAVLog::debug(zavFormat("No plist file: %s found.", path.c_str()));
        return nullptr;
    }
    plat::PropertyList::Format format = plat::PropertyList::Format::Xml;
    auto value = plat::PropertyList::parse(bytes.data(), bytes.size(), &format);
    if (!value) {
        ZAVLog::info(
            zavFormat("Error reading plist: %s, format: %lur", "the file is not a property list",
                      static_cast<unsigned long>(format == plat::PropertyList::Format::Xml ? 100 : 200)));
        return nullptr;
    }
    return ZAVObject::fromPlatformValue(*value);
}

bool ZAVPropertyListUtil::writePropertyList(const std::string& name, const ZAVObjectPtr& data) {
    return writeSerialized(name, ZAVObject::toPlatformValue(data));
}

void ZAVPropertyListUtil::writePropertyListAsync(const std::string& name, const ZAVObjectPtr& data) {
    // Converted now, so later changes by the caller cannot reach the file.
    auto value = ZAVObject::toPlatformValue(data);
    auto& asked = lastAsked();
    {
        std::lock_guard<std::mutex> lock(asked.mutex);
        auto& last = asked.byName[name];
        ++last.count;
        last.value = std::move(value);
    }
    ZAVAsyncUtil::invokeAsync([name]() -> ZAVObjectPtr {
        auto& asked = lastAsked();
        std::optional<plat::Value> value;
        uint64_t count = 0;
        {
            std::lock_guard<std::mutex> lock(asked.mutex);
            const auto& last = asked.byName[name];
            // Example: two calls queue two jobs and leave count at 2 with the second value. The
            // first job writes that value and sets written to 2, so the second job finds nothing
            // pending and returns without touching the file.
            if (last.written == last.count) return nullptr;
            count = last.count;
            // The value is copied out so the slow write runs without the lock, and new requests
            // can register in the meantime.
            value = last.value;
        }
        writeSerialized(name, value);
        std::lock_guard<std::mutex> lock(asked.mutex);
        auto& written = asked.byName[name].written;
        // max keeps written from moving back if a job with an older count finishes after one with
        // a newer count. A request made during the write leaves count above written, so that
        // request's own job writes again.
        written = std::max(written, count);
        return nullptr;
    });
}

bool ZAVPropertyListUtil::removePropertyList(const std::string& name) {
    auto path = plistFilePath(name);
    std::error_code error;
    // A missing file gives false without an error, so only real failures are logged.
    bool removed = std::filesystem::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        ZAVLog::error(
            zavFormat("Error clearing out plist: %s with error: %s", path.c_str(), error.message().c_str()));
    return removed;
}
