#include "core/history/history.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "core/capture/capture_command.h"
#include "core/error.h"
#include "core/failure.h"

namespace tivolen::history {

namespace {

std::uint32_t Crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The four bytes that would break a record's framing, and the escape itself.
std::string Escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '\t':
                out += "%09";
                break;
            case '\n':
                out += "%0A";
                break;
            case '\r':
                out += "%0D";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        const std::string_view code = s.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "09")
            out += '\t';
        else if (code == "0A")
            out += '\n';
        else if (code == "0D")
            out += '\r';
        else
            return std::nullopt;
        i += 2;
    }
    return out;
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

std::optional<std::string> Unhex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
        out += static_cast<char>(v);
    }
    return out;
}

template <class Int>
std::optional<Int> Number(std::string_view s) {
    Int v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// Only names the store made itself, so a damaged or planted record can never make it delete
// another file.
bool ThumbnailName(std::string_view name) {
    if (!name.ends_with(".png") || name.size() <= 4 || name.size() > 24) return false;
    return std::all_of(name.begin(), name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

std::string Sealed(const std::vector<std::string>& fields) {
    std::string body;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) body += '\t';
        body += Escape(fields[i]);
    }
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", Crc32(body));
    return body + '\t' + crc;
}

// The fields of a good line; nullopt for a torn or damaged one.
std::optional<std::vector<std::string>> Opened(std::string_view line) {
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string_view::npos || line.size() - tab - 1 != 8) return std::nullopt;
    const std::string_view body = line.substr(0, tab);
    const auto crc = [&]() -> std::optional<std::uint32_t> {
        std::uint32_t v = 0;
        const std::string_view hex = line.substr(tab + 1);
        const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
        if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
        return v;
    }();
    if (!crc || *crc != Crc32(body)) return std::nullopt;
    std::vector<std::string> fields;
    for (const std::string_view part : Split(body, '\t')) {
        std::optional<std::string> f = Unescape(part);
        if (!f) return std::nullopt;
        fields.push_back(std::move(*f));
    }
    return fields;
}

std::string IdText(std::uint64_t id) {
    return std::to_string(id);
}

}  // namespace

Size ThumbnailSize(Size image) {
    if (image.width <= 0 || image.height <= 0) return {};
    const int longest = std::max(image.width, image.height);
    if (longest <= kThumbnailMax) return image;
    const auto scale = [&](int side) {
        // Rounded to nearest, and never to nothing: a 10000 x 1 strip still shows a line.
        const long long v = (static_cast<long long>(side) * kThumbnailMax + longest / 2) / longest;
        return static_cast<int>(std::max<long long>(v, 1));
    };
    return {scale(image.width), scale(image.height)};
}

std::string TimeText(const output::LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

std::string EntryLine(const Entry& e) {
    return Sealed({"E", IdText(e.id), e.time, std::to_string(e.mode), std::to_string(e.target),
                   std::to_string(e.width), std::to_string(e.height), e.path, e.viewerAddress,
                   Hex(e.protectedDeleteAddress), e.colorText, e.thumbnail, e.deletedOnServer ? "1" : "0"});
}

HistoryStore::HistoryStore(HistoryFiles& files) : files_(files) {}

const Entry* HistoryStore::find(std::uint64_t id) const {
    for (const Entry& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

Entry* HistoryStore::findMutable(std::uint64_t id) {
    return const_cast<Entry*>(find(id));
}

void HistoryStore::load() {
    entries_.clear();
    records_ = 0;
    tornTail_ = false;
    std::uint64_t maxId = 0;
    const std::optional<std::string> text = files_.read(kLogName);
    if (!text) return;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            // The last write was cut short: its line is lost, and the next record must not be
            // glued to what is left of it.
            tornTail_ = true;
            break;
        }
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        const std::optional<std::vector<std::string>> f = Opened(line);
        if (!f || f->size() < 2) continue;
        const std::optional<std::uint64_t> id = Number<std::uint64_t>((*f)[1]);
        if (!id) continue;
        const std::string& kind = (*f)[0];
        if (kind == "E" && f->size() == 13) {
            Entry e;
            e.id = *id;
            e.time = (*f)[2];
            const auto mode = Number<int>((*f)[3]), target = Number<int>((*f)[4]);
            const auto w = Number<int>((*f)[5]), h = Number<int>((*f)[6]);
            const std::optional<std::string> secret = Unhex((*f)[9]);
            if (!mode || !target || !w || !h || !secret || find(*id)) continue;
            e.mode = *mode;
            e.target = *target;
            e.width = *w;
            e.height = *h;
            e.path = (*f)[7];
            e.viewerAddress = (*f)[8];
            e.protectedDeleteAddress = *secret;
            e.colorText = (*f)[10];
            e.thumbnail = ThumbnailName((*f)[11]) ? (*f)[11] : std::string();
            e.deletedOnServer = (*f)[12] == "1";
            entries_.push_back(std::move(e));
            maxId = std::max(maxId, *id);
        } else if (kind == "U" && f->size() == 5) {
            const std::optional<std::string> secret = Unhex((*f)[3]);
            Entry* e = findMutable(*id);
            if (!e || !secret) continue;
            e->viewerAddress = (*f)[2];
            e->protectedDeleteAddress = *secret;
            e->path = (*f)[4];
        } else if (kind == "S" && f->size() == 2) {
            if (Entry* e = findMutable(*id)) e->deletedOnServer = true;
        } else if (kind == "X" && f->size() == 2) {
            std::erase_if(entries_, [&](const Entry& e) { return e.id == *id; });
            maxId = std::max(maxId, *id);
        } else {
            continue;
        }
        ++records_;
    }
    nextId_ = maxId + 1;
    prune();
}

void HistoryStore::appendRecord(const std::string& line) {
    files_.append(kLogName, (tornTail_ ? "\n" : "") + line + "\n");
    tornTail_ = false;
    ++records_;
}

std::uint64_t HistoryStore::add(Entry entry, std::string_view thumbnailPng) {
    entry.id = nextId_++;
    entry.thumbnail.clear();
    if (!thumbnailPng.empty()) {
        const std::string name = IdText(entry.id) + ".png";
        IgnoreFailure("the history entry is kept without its thumbnail", [&] {
            files_.replace(std::string(kThumbnailFolder) + "/" + name, thumbnailPng);
            entry.thumbnail = name;
        });
    }
    try {
        appendRecord(EntryLine(entry));
    } catch (...) {
        if (!entry.thumbnail.empty()) files_.remove(std::string(kThumbnailFolder) + "/" + entry.thumbnail);
        throw;
    }
    entries_.push_back(std::move(entry));
    prune();
    return entries_.back().id;
}

bool HistoryStore::setUploaded(std::uint64_t id, std::string viewerAddress,
                               std::string protectedDeleteAddress, std::string path) {
    Entry* e = findMutable(id);
    if (!e) return false;
    appendRecord(Sealed({"U", IdText(id), viewerAddress, Hex(protectedDeleteAddress), path}));
    e->viewerAddress = std::move(viewerAddress);
    e->protectedDeleteAddress = std::move(protectedDeleteAddress);
    e->path = std::move(path);
    return true;
}

bool HistoryStore::markDeletedOnServer(std::uint64_t id) {
    Entry* e = findMutable(id);
    if (!e) return false;
    appendRecord(Sealed({"S", IdText(id)}));
    e->deletedOnServer = true;
    return true;
}

bool HistoryStore::remove(std::uint64_t id) {
    const Entry* e = find(id);
    if (!e) return false;
    appendRecord(Sealed({"X", IdText(id)}));
    if (!e->thumbnail.empty()) files_.remove(std::string(kThumbnailFolder) + "/" + e->thumbnail);
    std::erase_if(entries_, [&](const Entry& x) { return x.id == id; });
    return true;
}

void HistoryStore::clear() {
    files_.replace(kLogName, "");
    for (const Entry& e : entries_)
        if (!e.thumbnail.empty()) files_.remove(std::string(kThumbnailFolder) + "/" + e.thumbnail);
    entries_.clear();
    records_ = 0;
    tornTail_ = false;
}

std::optional<std::uint64_t> HistoryStore::pendingUpload(std::string_view path) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->target == capture::kTargetUpload && it->path == path && it->viewerAddress.empty())
            return it->id;
    return std::nullopt;
}

void HistoryStore::prune() {
    if (entries_.size() > kMaxEntries) {
        const std::size_t drop = entries_.size() - kMaxEntries;
        for (std::size_t i = 0; i < drop; ++i)
            if (!entries_[i].thumbnail.empty())
                files_.remove(std::string(kThumbnailFolder) + "/" + entries_[i].thumbnail);
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    if (records_ > entries_.size() + kCompactSlack)
        IgnoreFailure("the history stays whole in its longer file; it is rewritten after a later capture",
                      [&] { compact(); });
}

void HistoryStore::compact() {
    std::string all;
    for (const Entry& e : entries_) all += EntryLine(e) + "\n";
    files_.replace(kLogName, all);
    records_ = entries_.size();
    tornTail_ = false;
}

}  // namespace tivolen::history
