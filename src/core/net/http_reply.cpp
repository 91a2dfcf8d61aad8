#include "core/net/http_reply.h"

#include <algorithm>
#include <limits>

#include "core/error.h"
#include "core/net/ascii.h"

namespace tivolen::net {

namespace {

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// These are the bytes HTTP allows in a header name. Blanks and control bytes are not among them,
// so a name that passes needs no separate control-byte check.
constexpr bool IsTokenByte(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Control bytes other than the tab have no place in a status line or header value; a NUL in
// particular would cut the text short for any C-string consumer further on.
bool HasControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

// The -1 for a non-digit doubles as the end marker for the digit loop in onChunkSizeLine.
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "name: value" with a token name and no blank before the colon (a blank there is how
// response splitting attacks hide a header, so it is refused rather than guessed at).
bool SplitHeaderLine(std::string_view line, Header& out) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenByte)) return false;
    const std::string_view value = TrimSpaceTab(line.substr(colon + 1));
    if (HasControlByte(value)) return false;
    out.name.assign(name);
    out.value.assign(value);
    return true;
}

// Splits a comma-separated header list into trimmed, non-empty elements.
std::vector<std::string_view> ListElements(std::string_view list) {
    std::vector<std::string_view> out;
    while (true) {
        const std::size_t comma = list.find(',');
        // When no comma is left, comma is npos and substr takes the whole remainder, so the last
        // element is handled before the loop ends. Empty elements vanish: "5,,5" yields two
        // elements, and "," yields none.
        const std::string_view element = TrimSpaceTab(list.substr(0, comma));
        if (!element.empty()) out.push_back(element);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

// A piece of what the server sent, for an error text: shortened, and with control bytes
// written as \xNN, so the text stays one readable line and survives as a C string.
std::string Clip(std::string_view text) {
    constexpr std::size_t kMax = 200;
    // The cut counts input bytes, before escaping. As each control byte grows to four characters,
    // the result can be longer than 200.
    const bool cut = text.size() > kMax;
    if (cut) text = text.substr(0, kMax);
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass through unchanged; a line feed becomes the four characters \x0A.
        if (b < 0x20 || b == 0x7F) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    if (cut) out += "...";
    return out;
}

constexpr const char* kHeadersTooLarge = "서버의 응답 머리가 허용된 크기보다 큽니다.";
constexpr const char* kChunkTooLong = "서버의 응답 조각이 밝힌 크기보다 깁니다.";
constexpr const char* kBodyTooLarge = "서버의 응답 본문이 허용된 크기보다 큽니다.";

}  // namespace

DeclaredLength ParseContentLength(const std::vector<std::string>& values) {
    DeclaredLength out;
    std::optional<std::uint64_t> length;
    for (const std::string& value : values) {
        const auto elements = ListElements(value);
        if (elements.empty()) {
            out.error = "서버의 응답에 Content-Length 값이 비어 있습니다.";
            return out;
        }
        for (std::string_view e : elements) {
            // At most 19 digits: any such number fits in 64 bits.
            if (e.size() > 19 || !std::all_of(e.begin(), e.end(), IsDigit)) {
                out.error = "서버의 응답에 Content-Length가 숫자가 아닙니다: " + Clip(e);
                return out;
            }
            std::uint64_t n = 0;
            for (char c : e) n = n * 10 + static_cast<std::uint64_t>(c - '0');
            if (length && *length != n) {
                out.error = "서버의 응답에 Content-Length 값이 서로 다릅니다.";
                return out;
            }
            length = n;
        }
    }
    if (!length) out.error = "서버의 응답에 Content-Length 값이 비어 있습니다.";
    out.value = length.value_or(0);
    return out;
}

std::optional<std::string> Reply::find(std::string_view name) const {
    for (const Header& h : headers)
        if (EqualsNoCase(h.name, name)) return h.value;
    return std::nullopt;
}

std::vector<std::string> Reply::findAll(std::string_view name) const {
    std::vector<std::string> out;
    for (const Header& h : headers)
        if (EqualsNoCase(h.name, name)) out.push_back(h.value);
    return out;
}

ReplyParser::ReplyParser(ReplyLimits limits) : limits_(limits) {}

// Every refusal ends here. The partly collected line is dropped and its memory given up, since no
// step runs again once the state is Error. Callers must return straight away without touching
// step_ or the input further.
ParseState ReplyParser::fail(std::string message) {
    state_ = ParseState::Error;
    error_ = std::move(message);
    line_.clear();
    line_.shrink_to_fit();
    return state_;
}

bool ReplyParser::takeLine(std::string_view& input, std::size_t cap, const char* tooLongMessage) {
    // Moves input into line_ up to and including the next LF, or all of it when there is none. A
    // false result therefore means either that more bytes are needed or that the line was refused;
    // state_ tells which. The line end stays on and is removed in nextLine.
    const std::size_t newline = input.find('\n');
    const std::size_t take = newline == std::string_view::npos ? input.size() : newline + 1;
    // Checked before appending, so line_ never grows past cap, even if one large piece arrives
    // without a line feed.
    if (line_.size() + take > cap) {
        fail(tooLongMessage);
        return false;
    }
    line_.append(input.substr(0, take));
    input.remove_prefix(take);
    return newline != std::string_view::npos;
}

ParseState ReplyParser::feed(std::string_view input) {
    if (state_ != ParseState::NeedMore) return state_;
    if (!input.empty()) sawAnyByte_ = true;
    // Each pass consumes input, changes the state, or both, so the loop ends. This relies on
    // stepBody and stepChunkData never being entered with remaining_ at 0 for a counted body or
    // chunk: zero lengths are routed elsewhere when they are declared.
    while (!input.empty() && state_ == ParseState::NeedMore) {
        switch (step_) {
            case Step::StatusLine:
                stepStatusLine(input);
                break;
            case Step::HeaderLine:
                stepHeaderLine(input);
                break;
            case Step::Body:
                stepBody(input);
                break;
            case Step::ChunkSizeLine:
                stepChunkSizeLine(input);
                break;
            case Step::ChunkData:
                stepChunkData(input);
                break;
            case Step::ChunkDataEnd:
                stepChunkDataEnd(input);
                break;
            case Step::TrailerLine:
                stepTrailerLine(input);
                break;
            case Step::Done:
                return state_;
        }
    }
    return state_;
}

std::optional<std::string> ReplyParser::nextLine(std::string_view& input, LineKind kind) {
    std::size_t cap = limits_.maxHeaderBytes - headerBytes_;
    const char* tooLong = kHeadersTooLarge;
    if (kind == LineKind::ChunkSize) {
        cap = limits_.maxChunkLineBytes;
        tooLong = "A chunk-size line of the reply is longer than allowed.";
    } else if (kind == LineKind::ChunkEnd) {
        cap = 2;  // CR LF, or a lone LF
        tooLong = kChunkTooLong;
    }
    if (!takeLine(input, cap, tooLong)) return std::nullopt;

    std::string line = std::move(line_);
    line_.clear();
    if (kind == LineKind::Header) {
        headerBytes_ += line.size();
        if (++headerLines_ > limits_.maxHeaderLines) {
            fail("서버의 응답 머리 줄이 허용된 수보다 많습니다.");
            return std::nullopt;
        }
    }
    line.pop_back();  // LF
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\r') != std::string::npos) {
        fail("서버의 응답 한 줄 안에 CR 문자가 있습니다.");
        return std::nullopt;
    }
    return line;
}

void ReplyParser::stepStatusLine(std::string_view& input) {
    if (line_.size() < 5) {
        // Refuse a reply that is not HTTP at once instead of buffering it up to the cap; judged
        // on the first five bytes only, however they are split.
        std::string start = line_;
        start.append(input.substr(0, 5 - line_.size()));
        if (std::string_view("HTTP/").substr(0, start.size()) != start) {
            fail("서버의 응답이 HTTP 상태 줄로 시작하지 않습니다.");
            return;
        }
    }
    if (const auto line = nextLine(input, LineKind::Header)) onStatusLine(*line);
}

void ReplyParser::stepHeaderLine(std::string_view& input) {
    if (const auto line = nextLine(input, LineKind::Header)) onHeaderLine(*line);
}

void ReplyParser::stepTrailerLine(std::string_view& input) {
    if (const auto line = nextLine(input, LineKind::Header)) onTrailerLine(*line);
}

void ReplyParser::stepChunkSizeLine(std::string_view& input) {
    if (const auto line = nextLine(input, LineKind::ChunkSize)) onChunkSizeLine(*line);
}

void ReplyParser::stepChunkDataEnd(std::string_view& input) {
    const auto line = nextLine(input, LineKind::ChunkEnd);
    if (!line) return;
    // The cap of 2 bytes stops longer surplus data in nextLine; this test catches a single stray
    // byte followed by LF, which fits the cap but leaves a non-empty line.
    if (line->empty())
        step_ = Step::ChunkSizeLine;
    else
        fail(kChunkTooLong);
}

void ReplyParser::stepBody(std::string_view& input) {
    const bool counted = framing_ == BodyFraming::ContentLength;
    std::size_t take = input.size();
    // Bytes past the declared length are left in input. They are never stored, because complete()
    // ends the loop in feed. The comparison is done in 64 bits, so the cast back to size_t cannot
    // lose anything: the result is no larger than input.size().
    if (counted) take = static_cast<std::size_t>(std::min<std::uint64_t>(take, remaining_));
    if (!appendBody(input.substr(0, take))) return;
    input.remove_prefix(take);
    // A body that runs until the connection closes has no count to reach, so it stays in this step
    // until finish completes it.
    if (!counted) return;
    remaining_ -= take;
    if (remaining_ == 0) complete();
}

void ReplyParser::stepChunkData(std::string_view& input) {
    // A chunk may span several calls, and one call may hold several chunks. Only the current
    // chunk's bytes are taken; the line end after them is checked in its own step before the next
    // size is read.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), remaining_));
    if (!appendBody(input.substr(0, take))) return;
    input.remove_prefix(take);
    remaining_ -= take;
    if (remaining_ == 0) step_ = Step::ChunkDataEnd;
}

void ReplyParser::complete() {
    step_ = Step::Done;
    state_ = ParseState::Complete;
}

bool ReplyParser::onStatusLine(std::string_view line) {
    // "HTTP/1." DIGIT SP 3DIGIT [ SP reason ]
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !IsDigit(line[7])) {
        fail("서버의 응답이 HTTP 1.x가 아닙니다.");
        return false;
    }
    if (line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) ||
        (line.size() > 12 && line[12] != ' ')) {
        fail("서버의 응답 상태 줄이 잘못되었습니다: " + Clip(line));
        return false;
    }
    const int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (status < 100 || status > 599) {
        fail("서버의 응답 상태 코드 " + std::to_string(status) + "은(는) 올바르지 않습니다.");
        return false;
    }
    const std::string_view reason = line.size() > 12 ? line.substr(13) : std::string_view();
    if (HasControlByte(reason)) {
        fail("서버의 응답 상태 줄에 제어 문자가 있습니다.");
        return false;
    }
    reply_.minorVersion = line[7] - '0';
    reply_.status = status;
    reply_.reason.assign(reason);
    step_ = Step::HeaderLine;
    return true;
}

bool ReplyParser::onHeaderLine(std::string_view line) {
    if (line.empty()) return onHeadersEnd();
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation: joined to the previous value with one space.
        const std::string_view more = TrimSpaceTab(line);
        if (reply_.headers.empty() || HasControlByte(more)) {
            fail("서버의 응답 머리가 잘못되었습니다: " + Clip(line));
            return false;
        }
        std::string& value = reply_.headers.back().value;
        if (!more.empty()) value.append(value.empty() ? "" : " ").append(more);
        return true;
    }
    Header header;
    if (!SplitHeaderLine(line, header)) {
        fail("서버의 응답 머리 줄이 잘못되었습니다: " + Clip(line));
        return false;
    }
    reply_.headers.push_back(std::move(header));
    return true;
}

bool ReplyParser::onHeadersEnd() {
    if (reply_.status / 100 == 1) {
        if (reply_.status == 101) {
            fail("서버가 요청하지 않은 프로토콜 전환을 했습니다.");
            return false;
        }
        // An interim reply ("100 Continue"): the final reply follows on the same connection.
        reply_ = Reply{};
        step_ = Step::StatusLine;
        return true;
    }

    if (reply_.status == 204 || reply_.status == 304) {
        framing_ = BodyFraming::None;
    } else if (const auto codings = reply_.findAll("Transfer-Encoding"); !codings.empty()) {
        // Nothing but chunked is ever decoded: no other coding was asked for, and guessing at
        // an unknown one would hand the caller bytes that are not the body.
        std::vector<std::string_view> elements;
        for (const std::string& value : codings)
            for (std::string_view e : ListElements(value)) elements.push_back(e);
        if (elements.size() != 1 || !EqualsNoCase(elements.front(), "chunked")) {
            fail("서버의 응답이 chunked가 아닌 전송 부호화를 씁니다.");
            return false;
        }
        framing_ = BodyFraming::Chunked;  // overrides any Content-Length
    } else if (const auto lengths = reply_.findAll("Content-Length"); !lengths.empty()) {
        const DeclaredLength declared = ParseContentLength(lengths);
        if (!declared.error.empty()) {
            fail(declared.error);
            return false;
        }
        const std::uint64_t length = declared.value;
        if (length > limits_.maxBodyBytes) {
            fail("서버의 응답 본문 " + std::to_string(length) + "바이트는 허용된 크기보다 큽니다.");
            return false;
        }
        framing_ = BodyFraming::ContentLength;
        declaredLength_ = length;
        remaining_ = length;
        if (remaining_ == 0) framing_ = BodyFraming::None;
    } else {
        framing_ = BodyFraming::UntilClose;
    }

    switch (*framing_) {
        case BodyFraming::None:
            complete();
            break;
        case BodyFraming::Chunked:
            step_ = Step::ChunkSizeLine;
            break;
        case BodyFraming::ContentLength:
        case BodyFraming::UntilClose:
            step_ = Step::Body;
            break;
    }
    return true;
}

bool ReplyParser::onChunkSizeLine(std::string_view line) {
    std::size_t i = 0;
    std::uint64_t size = 0;
    for (; i < line.size() && HexValue(line[i]) >= 0; ++i) {
        if (size > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            fail("서버의 응답 조각 크기가 너무 큽니다.");
            return false;
        }
        size = size * 16 + static_cast<std::uint64_t>(HexValue(line[i]));
    }
    const std::string_view rest = TrimSpaceTab(line.substr(i));
    if (i == 0 || (!rest.empty() && rest.front() != ';')) {
        fail("서버의 응답 조각 크기 줄이 잘못되었습니다: " + Clip(line));
        return false;
    }
    if (size == 0) {
        step_ = Step::TrailerLine;
        return true;
    }
    if (size > limits_.maxBodyBytes - reply_.body.size()) {
        fail(kBodyTooLarge);
        return false;
    }
    remaining_ = size;
    step_ = Step::ChunkData;
    return true;
}

bool ReplyParser::onTrailerLine(std::string_view line) {
    if (line.empty()) {
        complete();
        return true;
    }
    // Trailer fields are checked for form but not kept: nothing the program reads may come late.
    Header ignored;
    if (!SplitHeaderLine(line, ignored)) {
        fail("서버의 응답 트레일러 줄이 잘못되었습니다: " + Clip(line));
        return false;
    }
    return true;
}

bool ReplyParser::appendBody(std::string_view bytes) {
    if (bytes.size() > limits_.maxBodyBytes - reply_.body.size()) {
        fail(kBodyTooLarge);
        return false;
    }
    reply_.body.append(bytes);
    return true;
}

ParseState ReplyParser::finish() {
    if (state_ != ParseState::NeedMore) return state_;
    switch (step_) {
        case Step::StatusLine:
        case Step::HeaderLine:
            if (!sawAnyByte_) return fail("서버가 응답 없이 연결을 끊었습니다.");
            return fail("서버가 응답 머리를 다 보내기 전에 연결을 끊었습니다.");
        case Step::Body:
            if (framing_ == BodyFraming::UntilClose) {
                complete();
                return state_;
            }
            return fail("서버가 본문 " + std::to_string(declaredLength_) + "바이트 가운데 " +
                        std::to_string(reply_.body.size()) + "바이트만 보내고 연결을 끊었습니다.");
        case Step::ChunkSizeLine:
        case Step::ChunkData:
        case Step::ChunkDataEnd:
        case Step::TrailerLine:
            return fail("서버가 chunked 본문 도중에 연결을 끊었습니다.");
        case Step::Done:
            break;
    }
    return state_;
}

ReplyParser ParseWholeReply(std::string_view bytes, ReplyLimits limits) {
    ReplyParser parser(limits);
    // The result of feed can be ignored: finish settles a reply that is still open, and the
    // returned parser carries the state and error text, so the caller must check state() before
    // using the reply.
    parser.feed(bytes);
    parser.finish();
    return parser;
}

std::string RequireSuccess(Reply reply) {
    if (reply.isSuccess()) return std::move(reply.body);
    std::string message = "서버가 HTTP " + std::to_string(reply.status);
    if (!reply.reason.empty()) message.append(" ").append(Clip(reply.reason));
    message += "(으)로 답했습니다";
    if (reply.status / 100 == 3) {
        const auto location = reply.find("Location");
        if (location) message.append(". ").append(Clip(*location)).append("(으)로 옮겨 가라고 했지만");
        message += " 다른 주소로 따라가지 않습니다";
    }
    throw Error(message + ".");
}

}  // namespace tivolen::net
