#pragma once
// The SDK's store files, whichever thread holds them (their work runs on the worker "RUVThread"). A commit to
// a file's write-ahead log queues a checkpoint behind the work already queued (one for a burst of commits),
// so what is stored reaches the main file soon; at exit each file is closed on the worker, which folds the
// rest of its log in. A file is forgotten before it is destroyed.
#include "analytics/base/RUVWorker.h"

namespace plat {
class SqliteFile;
}

class RUVStoreFiles {
  public:
    static void keepFile(plat::SqliteFile& file);
    // Waits while the file is being folded or closed.
    static void forgetFile(plat::SqliteFile& file);

    // Whether the disk that holds the store files has no room left (under kLowRoomBytes free). The first
    // time in a run it says so in one line; a full disk fails every write, and one line is all it needs.
    static bool noRoom();
    static constexpr unsigned long long kLowRoomBytes = 1024 * 1024;
};

// A store's failure, said unless the disk has no room (which RUVStoreFiles::noRoom says once per run).
#define RUV_STORE_LOG(level, ...)                                    \
    do {                                                             \
        if (!RUVStoreFiles::noRoom()) RUV_LOG((level), __VA_ARGS__); \
    } while (0)
