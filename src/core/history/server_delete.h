#pragma once
// "서버에서 삭제": the POST on an upload's deletion address, and what its answer means to the
// user. The secret in the address is the right to delete; no cookie goes with it.
#include <optional>
#include <string>
#include <string_view>

#include "core/net/host.h"
#include "core/net/http_reply.h"

namespace tivolen::history {

inline constexpr const char* kDeleteAskText =
    "서버에서 이 그림을 삭제할까요?\n\n삭제하면 그림의 링크가 더 이상 열리지 않습니다.";
inline constexpr const char* kDeleteGoneText = "서버에 이 그림이 없습니다. 이미 삭제되었을 수 있습니다.";
inline constexpr const char* kDeleteFailedText = "서버에서 그림을 삭제하지 못했습니다";
inline constexpr const char* kDeleteUnreachableText = "서버에 연결할 수 없어 그림을 삭제하지 못했습니다";

struct DeleteRequest {
    net::BaseAddress server;
    std::string head;  // the request's bytes (no body)
};

// The request for a deletion address "http[s]://host[:port]/path"; nullopt for anything else.
std::optional<DeleteRequest> DeleteRequestFor(std::string_view address);

struct DeleteOutcome {
    bool deleted = false;
    std::string message;  // for the user when not deleted, in Korean
    friend bool operator==(const DeleteOutcome&, const DeleteOutcome&) = default;
};

// 2xx: deleted. 404: nothing there any more. Anything else: the status, with the warehouse's
// own words when its page has a heading.
DeleteOutcome DeleteOutcomeOf(const net::Reply& reply);
// The connection failed: the system's text in parentheses.
DeleteOutcome UnreachableOutcome(std::string_view systemText);

}  // namespace tivolen::history
