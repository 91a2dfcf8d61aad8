#pragma once
// The upload form, read as it arrives: a multipart/form-data body is fed in pieces of any size
// and the bytes of its "userfile" part go straight to a sink (the spool file), so a body is
// never held in memory. Everything else in the form is skipped.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivolen::server {

// The boundary parameter of a multipart/form-data Content-Type (quoted or not); nullopt for
// another type or a missing, empty or over-long (more than 70 bytes) boundary.
std::optional<std::string> MultipartBoundaryOf(std::string_view contentType);

class MultipartReader {
public:
    enum class State { Reading, Done, Failed };

    // `fileData` receives the bytes of the first part named "userfile", in order.
    MultipartReader(std::string boundary, std::function<void(std::string_view)> fileData);

    // Feeds the next piece of the body. After Done the rest (the epilogue) is ignored.
    State feed(std::string_view bytes);
    // The body ended: Done when the closing boundary was seen, otherwise Failed.
    State finish();

    // The JSON API's form: the file is the part named "file" or, failing that, the one other
    // part that carries a file name; a form with two such parts names no one file
    // (ambiguousFile). Before the first feed.
    void acceptAnyFileField() { anyFileField_ = true; }
    // Keeps the value of the text part `name` (its first kMaxFieldBytes; longer is tooLong()).
    void keepField(std::string name) { fields_.emplace_back(std::move(name), std::nullopt); }
    std::optional<std::string> field(std::string_view name) const;
    bool fieldTooLong() const { return fieldTooLong_; }
    bool ambiguousFile() const { return ambiguousFile_; }
    static constexpr std::size_t kMaxFieldBytes = 256;

    State state() const { return state_; }
    const std::string& error() const { return error_; }
    bool sawFile() const { return fileSeen_; }
    // The file name of the "userfile" part as the client sent it (its bytes, folders included).
    const std::string& fileName() const { return fileName_; }
    std::uint64_t fileBytes() const { return fileBytes_; }

    static constexpr std::size_t kMaxPartHeaderBytes = 8192;

private:
    enum class Phase { Body, AfterDelimiter, Headers, Epilogue };
    void fail(std::string why);
    void startPart(std::string_view headers);
    void emit(std::string_view data);

    std::string delimiter_;  // CRLF "--" boundary
    std::function<void(std::string_view)> fileData_;
    State state_ = State::Reading;
    Phase phase_ = Phase::Body;
    bool inPreamble_ = true;
    bool partIsFile_ = false;
    bool fileSeen_ = false;
    std::string pending_;
    std::string error_;
    std::string fileName_;
    std::uint64_t fileBytes_ = 0;
    bool anyFileField_ = false;
    bool ambiguousFile_ = false;
    bool fieldTooLong_ = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> fields_;
    std::optional<std::string>* fieldInto_ = nullptr;  // the kept text part being read
};

// The last component of a client's file path (after '\\' or '/'), as sent. A double-byte code
// page may hold 0x5C as a trail byte, so callers convert to UTF-8 before they cut when they can;
// this is the fallback on raw bytes.
std::string LastPathComponent(std::string_view path);

}  // namespace tivolen::server
