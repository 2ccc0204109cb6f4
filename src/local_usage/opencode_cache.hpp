#pragma once
// What each OpenCode database contributed, kept between reads so that a refresh
// reads only the messages changed since the last one and replaces those
// messages' earlier contributions by id. Where the session table keeps each
// session's running cost and token sums (OpenCode adds a step's usage to them
// as the step ends), the changed messages are the rows added since (by rowid)
// and the rows of the sessions whose sums moved, each found through an index;
// elsewhere, every row whose time_updated is at or after the last read's latest
// (a scan of the table). A database that is replaced, renumbered, or that lost
// rows is read whole again; one whose files were not written since the last
// read is not opened.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "local_usage/lookback.hpp"
#include "local_usage/response_table.hpp"
#include "local_usage/tree_walk.hpp"

namespace ledgerlark::local_usage {

// One counted assistant message: its creation time (the row's time_created),
// tokens and cost (0 when the message gives none above 0).
struct OpencodeUse {
    ResponseDigest id;
    int64_t created_ms = 0;
    uint64_t input = 0, output = 0;
    double cost = 0;
    uint64_t zen = 0;  // 1: the cost is OpenCode Zen's
};

struct ResponseDigestHash {
    size_t operator()(const ResponseDigest& d) const { return size_t(d.hi ^ (d.lo * 0x9e3779b97f4a7c15ULL)); }
};

// A database file and its -wal file (all zero when there is none) as they were
// before a read: device, inode, size, modification and change time (not the
// -wal file's, see db_stamp). Every write to the database changes one of them.
struct DbStamp {
    struct File {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t mtime_ns = 0, ctime_ns = 0;
        bool operator==(const File&) const = default;
    };
    File db, wal;
    bool operator==(const DbStamp&) const = default;
    // Whether both files' times were already older than the grain of the file
    // system's time stamps at `taken_ns` (then a later write changes them).
    bool settled_at(int64_t taken_ns) const;
};
// Nothing when the database itself cannot be stat-ed.
std::optional<DbStamp> db_stamp(const std::string& path);

struct OpencodeDbState {
    // The stamp taken before the read that gave this state, when it can be
    // trusted: while the database's stamp is this one, it need not be opened.
    std::optional<DbStamp> unchanged_while;
    uint64_t device = 0, inode = 0;
    int64_t cutoff = 0;           // the kept messages are all those created at or after it
    int64_t updated_max = 0;      // the latest time_updated read (read by time_updated)
    uint64_t rows = 0;            // the table's rows at that read
    // Read by session sums: each table's last row (rowid and id; 0 for none), the
    // latest creation time counted, and each session's sums as last read.
    struct LastRow {
        int64_t rowid = 0;
        std::string id;
        bool operator==(const LastRow&) const = default;
    };
    std::vector<LastRow> last_rows;
    int64_t created_max = 0;
    std::unordered_map<std::string, std::string> session_sums;
    // The tables read and the rules they were read by (opencode_usage.cpp): a
    // state of other tables or rules is read again whole.
    std::string tables;
    std::map<int64_t, OpencodeUse> by_row;  // by rowid: the order a full read sums in
    std::unordered_map<ResponseDigest, int64_t, ResponseDigestHash> row_of;

    void put(int64_t rowid, const OpencodeUse& use);
    void erase(const ResponseDigest& id);
    // Erases the message only where it was counted from that row (a row of one
    // table leaves the same message counted from another alone).
    void erase_at(const ResponseDigest& id, int64_t rowid);
    // Drops what was created before `cutoff`, which no later window holds.
    void drop_before(int64_t cutoff);
};

// Every database's state by path, in memory only: read back from a file at a
// start, the state took longer to load than a whole read of the database takes.
// Thread-safe.
class OpencodeCache {
public:
    // `now_ns`: the real time the databases' stamps are judged by (see
    // FolderListings); the system's clock when empty.
    explicit OpencodeCache(FolderListings::Clock now_ns = {}) : now_ns_(std::move(now_ns)) {}
    int64_t now_ns() const;

    // Takes a database's state out (a read that fails does not put it back, so
    // the next read is whole).
    std::optional<OpencodeDbState> take(const std::string& path);
    void put(const std::string& path, OpencodeDbState state);
    size_t messages() const;  // kept, over every database
    // Drops the databases not in `paths`.
    void keep_only(const std::vector<std::string>& paths);

private:
    FolderListings::Clock now_ns_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, OpencodeDbState> dbs_;
};

}  // namespace ledgerlark::local_usage
