// The streaming multipart/form-data reader of the upload form.
#include "server/http/multipart.h"

#include <algorithm>

namespace tivolen::server {

namespace {

// Only ASCII letters change, whatever the locale: 'A' (65) becomes 'a' (97), and bytes of 0x80 and
// up pass through.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Parameters of a header value: `; name=value` or `; name="value"`. In a quoted value a
// backslash escapes the next byte except in filenames, where browsers and Windows clients send
// backslashes as folder separators unescaped; so a backslash is kept as it is.
std::optional<std::string> Parameter(std::string_view value, std::string_view wanted) {
    // The first match wins. After a quoted value the search for the next ';' starts behind the
    // closing quote, so in `form-data; name="a;b"; filename=x` the inner ';' does not split the
    // value. An unclosed quote gives nullopt.
    std::size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        const std::size_t eq = value.find('=', i);
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view name = Trim(value.substr(i, eq - i));
        std::size_t j = eq + 1;
        while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
        std::string v;
        if (j < value.size() && value[j] == '"') {
            const std::size_t close = value.find('"', j + 1);
            if (close == std::string_view::npos) return std::nullopt;
            v = std::string(value.substr(j + 1, close - j - 1));
            i = value.find(';', close + 1);
        } else {
            const std::size_t semi = value.find(';', j);
            v = std::string(Trim(value.substr(j, semi == std::string_view::npos ? value.npos : semi - j)));
            // npos after the last parameter ends the loop.
            i = semi;
        }
        if (EqualsNoCase(name, wanted)) return v;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> MultipartBoundaryOf(std::string_view contentType) {
    const std::size_t semi = contentType.find(';');
    if (!EqualsNoCase(Trim(contentType.substr(0, semi)), "multipart/form-data")) return std::nullopt;
    auto b = Parameter(contentType, "boundary");
    if (!b || b->empty() || b->size() > 70) return std::nullopt;
    // Control bytes are refused. The cast matters where char is signed: without it, bytes of 0x80
    // and up would be negative and be refused as well.
    for (char c : *b)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    return b;
}

// "C:\pics\a.png" gives "a.png"; a path that ends in a separator gives an empty string.
std::string LastPathComponent(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The delimiter begins with CRLF, but a body may open with its first boundary and no line end
// before it. Starting pending_ with a CRLF lets that boundary match like the later ones.
MultipartReader::MultipartReader(std::string boundary, std::function<void(std::string_view)> fileData)
    : delimiter_("\r\n--" + boundary), fileData_(std::move(fileData)), pending_("\r\n") {}

void MultipartReader::fail(std::string why) {
    state_ = State::Failed;
    error_ = std::move(why);
    pending_.clear();
}

// nullopt means that the name was not asked for with keepField or that no such part has come; a
// part that came empty gives an empty string.
std::optional<std::string> MultipartReader::field(std::string_view name) const {
    for (const auto& [n, v] : fields_)
        if (n == name) return v;
    return std::nullopt;
}

// Routes body bytes by the flags startPart set: to the kept field, to the file sink, or nowhere
// for the preamble and skipped parts.
void MultipartReader::emit(std::string_view data) {
    if (data.empty() || inPreamble_) return;
    if (fieldInto_) {
        std::string& value = **fieldInto_;
        if (value.size() + data.size() > kMaxFieldBytes) fieldTooLong_ = true;
        // Takes only what still fits: with 250 bytes held and 10 arriving, fieldTooLong_ is set
        // and 6 are appended.
        value.append(data.substr(0, kMaxFieldBytes - std::min(kMaxFieldBytes, value.size())));
        return;
    }
    if (!partIsFile_) return;
    fileBytes_ += data.size();
    fileData_(data);
}

// `headers` is a view into pending_, which fail() clears, so nothing may read it after a failure.
void MultipartReader::startPart(std::string_view headers) {
    partIsFile_ = false;
    fieldInto_ = nullptr;
    std::optional<std::string> name, filename;
    while (!headers.empty()) {
        const std::size_t eol = headers.find("\r\n");
        const std::string_view line = headers.substr(0, eol);
        headers.remove_prefix(eol == std::string_view::npos ? headers.size() : eol + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            fail("part header without a colon");
            return;
        }
        // Other headers, such as Content-Type, are skipped. A part left without a name or file
        // name has its data dropped.
        if (!EqualsNoCase(Trim(line.substr(0, colon)), "content-disposition")) continue;
        const std::string_view value = Trim(line.substr(colon + 1));
        if (!EqualsNoCase(Trim(value.substr(0, value.find(';'))), "form-data")) continue;
        name = Parameter(value, "name");
        filename = Parameter(value, "filename");
    }
    const bool isFile =
        anyFileField_ ? (name && *name == "file") || filename.has_value() : name && *name == "userfile";
    // The first file part stays the file; a later one only sets the flag, and its bytes are not
    // delivered.
    if (isFile && fileSeen_ && anyFileField_) ambiguousFile_ = true;
    if (isFile && !fileSeen_) {
        partIsFile_ = true;
        fileSeen_ = true;
        fileName_ = filename.value_or("");
        return;
    }
    if (isFile || !name) return;
    // Only the first part of a kept name is stored, since a repeat finds v already set. fieldInto_
    // points into fields_, so keepField must not grow that vector while a part is being read.
    for (auto& [n, v] : fields_)
        if (n == *name && !v) {
            v.emplace();
            fieldInto_ = &v;
        }
}

// Each turn of the loop either consumes a complete element from pending_ and moves to the next
// phase, or returns to wait for more bytes. The result therefore does not depend on how the body
// is cut into pieces.
MultipartReader::State MultipartReader::feed(std::string_view bytes) {
    if (state_ != State::Reading) return state_;
    pending_.append(bytes);
    for (;;) {
        switch (phase_) {
            case Phase::Body: {
                const std::size_t at = pending_.find(delimiter_);
                if (at == std::string::npos) {
                    // Keep what could still be the start of a delimiter.
                    const std::size_t keep = std::min(pending_.size(), delimiter_.size() - 1);
                    // With boundary "abc" the delimiter has 7 bytes, so 6 stay back: of 10 pending
                    // bytes, 4 go out now. Sending all of them would leak the start of a split
                    // delimiter into the file.
                    emit(std::string_view(pending_).substr(0, pending_.size() - keep));
                    pending_.erase(0, pending_.size() - keep);
                    return state_;
                }
                // Must come before the flags are reset, as these bytes still belong to the part
                // (or preamble) that the delimiter ends.
                emit(std::string_view(pending_).substr(0, at));
                pending_.erase(0, at + delimiter_.size());
                inPreamble_ = false;
                partIsFile_ = false;
                fieldInto_ = nullptr;
                phase_ = Phase::AfterDelimiter;
                break;
            }
            case Phase::AfterDelimiter: {
                // "--" ends the form; otherwise optional white space and CRLF start a part.
                if (pending_.size() < 2) return state_;
                if (pending_.compare(0, 2, "--") == 0) {
                    phase_ = Phase::Epilogue;
                    state_ = State::Done;
                    pending_.clear();
                    return state_;
                }
                std::size_t i = 0;
                while (i < pending_.size() && (pending_[i] == ' ' || pending_[i] == '\t')) ++i;
                if (i > 64) {
                    fail("white space after a boundary");
                    return state_;
                }
                // The CRLF may be split between pieces, so both bytes must be there before they
                // are judged.
                if (pending_.size() < i + 2) return state_;
                // Also catches data that merely starts like the boundary: for "abc", a line
                // "--abcd" fails here.
                if (pending_.compare(i, 2, "\r\n") != 0) {
                    fail("a boundary not followed by a line end");
                    return state_;
                }
                pending_.erase(0, i + 2);
                phase_ = Phase::Headers;
                break;
            }
            case Phase::Headers: {
                std::size_t end;
                std::size_t skip;
                // A part with no headers has just the blank line, so there is no CRLF pair to
                // search for.
                if (pending_.compare(0, 2, "\r\n") == 0) {
                    end = 0;
                    skip = 2;
                } else {
                    end = pending_.find("\r\n\r\n");
                    skip = 4;
                }
                if (end == std::string::npos) {
                    if (pending_.size() > kMaxPartHeaderBytes) fail("part headers too long");
                    return state_;
                }
                // The check above sees only unfinished headers; a large piece can bring over-long
                // ones complete with their blank line.
                if (end > kMaxPartHeaderBytes) {
                    fail("part headers too long");
                    return state_;
                }
                startPart(std::string_view(pending_).substr(0, end));
                if (state_ == State::Failed) return state_;
                pending_.erase(0, end + skip);
                // The delimiter begins with the CRLF that ends the part's data.
                phase_ = Phase::Body;
                break;
            }
            case Phase::Epilogue:
                pending_.clear();
                return state_;
        }
    }
}

// A failure found earlier keeps its own error text.
MultipartReader::State MultipartReader::finish() {
    if (state_ == State::Reading) fail("the form ends before its closing boundary");
    return state_;
}

}  // namespace tivolen::server
