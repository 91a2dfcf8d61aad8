#pragma once
// One move-only owner for a resource of any kind: its traits say how to release it and which
// value means "none". The Windows layer's handles (win/common/handle.h) and the server's
// descriptors, streams and connections (server/common/owners.h) are all this template; they
// differ only in the error code a release must leave as it found it, because a failed call's
// code is often read after its owners have been emptied on the way out. `KeepError` is made
// just before a release and dropped just after it (it saves and restores GetLastError there,
// errno here).
#include <utility>

namespace tivolen {

struct KeepNoError {};

template <typename Traits, typename KeepError = KeepNoError>
class UniqueResource {
public:
    using Type = typename Traits::Type;
    UniqueResource() = default;
    explicit UniqueResource(Type h) : h_(std::move(h)) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& o) noexcept : h_(std::exchange(o.h_, Traits::empty())) {}
    UniqueResource& operator=(UniqueResource&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, Traits::empty()));
        return *this;
    }
    ~UniqueResource() { reset(); }

    Type get() const { return h_; }
    explicit operator bool() const { return h_ != Traits::empty(); }
    Type release() { return std::exchange(h_, Traits::empty()); }
    void reset(Type h = Traits::empty()) {
        if (h_ != Traits::empty()) {
            [[maybe_unused]] const KeepError keep{};
            Traits::close(h_);
        }
        h_ = std::move(h);
    }
    // For a call that hands a new resource back through a pointer (`GetX(h.put())`,
    // sqlite3_open_v2): whatever was held is released first, so the old one never leaks.
    Type* put() {
        reset();
        return &h_;
    }

private:
    Type h_ = Traits::empty();
};

}  // namespace tivolen
