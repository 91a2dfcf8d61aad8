#pragma once
// The capture history: one entry for every capture that was delivered (files, the clipboard,
// the printer, uploads, colours), kept per user apart from the save folder so that a closed
// viewer's link, a file's place or an upload's right to delete can be found again.
//
// The store is one append-only file of records, one line each, ending in a CRC-32 of the line:
// an entry is appended and flushed before the capture goes on, and a line the power cut short
// (no line end, or a checksum that does not match) is skipped on reading, never the file. Later
// changes (an upload's address, a deletion on the server, an entry taken out) are records of
// their own. The newest kMaxEntries entries are kept; older ones and their thumbnails go, and
// the file is rewritten whole (to a new file, then renamed over the old) once it holds
// kCompactSlack records more than its entries need.
//
// The deletion address is a secret: the store holds it only in the protected form the caller
// gives (the Win32 layer's CryptProtectData), as hexadecimal, and never sees it in clear.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.h"
#include "core/output/file_naming.h"

namespace tivolen::history {

// "기록 남기기": "0" turns recording off; anything else, absence included, leaves it on.
inline constexpr const char* kHistoryValue = "HISTORY";
inline constexpr std::size_t kMaxEntries = 1000;
inline constexpr std::size_t kCompactSlack = 100;
// The longest side of a thumbnail, in pixels.
inline constexpr int kThumbnailMax = 160;
inline constexpr const char* kLogName = "history.log";
inline constexpr const char* kThumbnailFolder = "thumbs";

struct Entry {
    std::uint64_t id = 0;  // given by the store, increasing
    std::string time;      // local time, "2027-01-03 07:22:06"
    int mode = 0;          // capture mode
    int target = 0;        // output target
    int width = 0;         // image size; 0 for a colour
    int height = 0;
    std::string path;           // the file written (an upload's PNG while it waits, or after it failed)
    std::string viewerAddress;  // an upload's viewer address for others: never with the claim
    std::string protectedDeleteAddress;  // an upload's deletion address, protected; empty: none
    std::string colorText;               // the colour picker's six digits
    std::string thumbnail;               // file name under kThumbnailFolder; empty: none
    bool deletedOnServer = false;        // "서버에서 삭제" succeeded
    friend bool operator==(const Entry&, const Entry&) = default;
};

// The files of the history folder, relative names only ("history.log", "thumbs/12.png"). The
// Win32 layer keeps them in the local application data folder; tests keep them in memory.
class HistoryFiles {
public:
    virtual ~HistoryFiles() = default;
    // The whole file; nullopt when it does not exist. Throws tivolen::Error when it can't be read.
    virtual std::optional<std::string> read(const std::string& name) = 0;
    // Appends and flushes to the disk before returning (creating the file and its folder when
    // missing). Throws tivolen::Error.
    virtual void append(const std::string& name, std::string_view bytes) = 0;
    // Replaces the file's contents all at once: written and flushed under another name, then
    // renamed over it. Throws tivolen::Error; the old contents stay when it fails.
    virtual void replace(const std::string& name, std::string_view bytes) = 0;
    // Removes a file; a missing file is no failure, and failures are ignored.
    virtual void remove(const std::string& name) noexcept = 0;
};

// The thumbnail's size: the image scaled to fit kThumbnailMax on both sides, its proportions
// kept, never larger than the image and never 0 on a side of a non-empty image.
Size ThumbnailSize(Size image);

// Local time as the history shows it: "2027-01-03 07:22:06".
std::string TimeText(const output::LocalTime& t);

// The record of a new entry, as one line without its line end: tab-separated fields (tabs, line
// ends and '%' in them escaped), then the CRC-32 of everything before it in hexadecimal.
std::string EntryLine(const Entry& entry);

class HistoryStore {
public:
    explicit HistoryStore(HistoryFiles& files);

    // Reads the file: every good record, in order; bad lines are skipped. A missing file is an
    // empty history. Throws tivolen::Error when the file exists and can't be read.
    void load();
    // Oldest first.
    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(std::uint64_t id) const;

    // Appends the entry (its id is given here) with its thumbnail's PNG bytes (may be empty),
    // prunes past kMaxEntries and returns the id. Throws tivolen::Error when the record can't be
    // written; a thumbnail that can't be written only leaves the entry without one.
    std::uint64_t add(Entry entry, std::string_view thumbnailPng);
    // An upload that finished: its addresses, and the file's path as it is now (empty when the
    // upload removed it). Throws tivolen::Error; false when there is no such entry.
    bool setUploaded(std::uint64_t id, std::string viewerAddress, std::string protectedDeleteAddress,
                     std::string path);
    bool markDeletedOnServer(std::uint64_t id);
    // "기록에서 지우기": the entry and its thumbnail.
    bool remove(std::uint64_t id);
    // "기록 지우기": every entry and thumbnail; the file is emptied.
    void clear();

    // The newest entry of the upload target whose file is `path` and that has no address yet.
    std::optional<std::uint64_t> pendingUpload(std::string_view path) const;

private:
    void appendRecord(const std::string& line);
    void prune();
    void compact();
    Entry* findMutable(std::uint64_t id);

    HistoryFiles& files_;
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 1;
    std::size_t records_ = 0;  // good records in the file
    bool tornTail_ = false;    // the file does not end with a line end
};

}  // namespace tivolen::history
