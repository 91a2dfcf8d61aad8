#pragma once
// The small HTTP pieces the routes share: percent-decoding, query and form values, cookie
// values, the Range header, Content-Disposition, and the addresses with an id in their path.
// Pure functions of their arguments, tested on their own in tests/server/http_helpers_test.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tivolen::server {

// Whether '+' stands for a space: so in a form and in the query of a page address (the browser
// encodes spaces so), not in a URI that only percent-escapes (an S3 endpoint's settings).
enum class PlusIs { Space, Plus };

// %XX escapes decoded; a '%' without two hex digits after it stays as it is.
std::string PercentDecode(std::string_view s, PlusIs plus = PlusIs::Space);

// One name=value of a query or form body, both still encoded. `hasValue` is false for a pair
// with no '=' at all ("a&b=1": a).
struct QueryPair {
    std::string_view text;  // the whole pair
    std::string_view name;
    std::string_view value;
    bool hasValue = false;
};

// The pairs of a query string in order, empty ones ("a&&b") included; a '&' at the very end
// starts no pair. for (QueryPair p : QueryPairs(q)) ...
class QueryPairs {
public:
    explicit QueryPairs(std::string_view query) : query_(query) {}
    class iterator {
    public:
        iterator() = default;
        explicit iterator(std::string_view rest) : rest_(rest), done_(false) { step(); }
        const QueryPair& operator*() const { return pair_; }
        const QueryPair* operator->() const { return &pair_; }
        iterator& operator++() {
            step();
            return *this;
        }
        bool operator==(const iterator& o) const {
            return done_ == o.done_ &&
                   (done_ || (rest_.data() == o.rest_.data() && rest_.size() == o.rest_.size()));
        }

    private:
        void step();
        std::string_view rest_;
        QueryPair pair_;
        bool done_ = true;
    };
    iterator begin() const { return iterator(query_); }
    iterator end() const { return iterator(); }

private:
    std::string_view query_;
};

// The first value of `name` (compared decoded) in a query or form body, decoded; an empty
// string for a name without '='; nullopt when absent.
std::optional<std::string> FormValue(std::string_view query, std::string_view name);

// The value of cookie `name` in a Cookie header, as sent (cookies are not percent-decoded).
std::optional<std::string> CookieValue(std::string_view header, std::string_view name);

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};
// One "bytes=" range against a size. nullopt: no usable Range (serve whole); `unsatisfiable`
// set: 416.
std::optional<ByteRange> ParseRange(std::string_view header, std::uint64_t size, bool& unsatisfiable);

// "attachment" with the name twice: an ASCII filename= for old clients (anything else, and the
// quote and backslash, as '_') and the exact UTF-8 name in filename*=.
std::string ContentDisposition(const std::string& utf8Name);

// Whether a Host header may stand in a link: letters, digits and . - : [ ] only.
bool SafeHost(std::string_view host);

// "/i/<id>.png" and the like: the id when the path is exactly prefix + id + suffix.
std::optional<std::string> IdInPath(std::string_view path, std::string_view prefix, std::string_view suffix);

// "/d/<id>/<secret>", a deletion address: the id and the secret when both are well formed.
std::optional<std::pair<std::string, std::string>> DeleteAddressInPath(std::string_view path);

// A store's failure text without the file names and addresses in it: they stay in the server's
// own log. Any word with a slash in it goes.
std::string WithoutPaths(std::string_view text);

}  // namespace tivolen::server
