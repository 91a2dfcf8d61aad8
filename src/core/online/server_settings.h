#pragma once
// The "서버 설정..." dialog's decisions: what it shows from the four host settings, whether what
// was typed is a server address (and if not, what is wrong with it, in words), and the four
// values it stores. Nothing is stored unless every field in use is an address.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/settings.h"
#include "core/net/host.h"
#include "core/online/endpoints.h"
#include "core/online/notice.h"

namespace tivolen::online {

// The dialog's fields: the one address for everything, then the advanced part's four.
enum class ServerField { Server, Upload, Viewer, Report, Home };

// Field captions, as the dialog shows them and its messages name them.
inline constexpr const char* kServerFieldCaption = "이미지창고 서버 주소";
inline constexpr std::array<const char*, 4> kSeparateFieldCaptions{"업로드 서버", "이미지 보기 서버",
                                                                   "알림 서버", "홈페이지 서버"};
// The four setting names in the order of the advanced part's fields.
inline constexpr std::array<const char*, 4> kServerSettingNames{kUploadHostValue, kViewerHostValue,
                                                                kReportHostValue, kHomeHostValue};

// What the dialog holds: the one address, and (when `separate` is set) the four of its advanced
// part, in kServerSettingNames order.
struct ServerForm {
    std::string server;
    bool separate = false;
    std::array<std::string, 4> hosts;
    bool operator==(const ServerForm&) const = default;
};

// The form for the stored settings: when the four hold the same address (or none is set) it is
// the one address; otherwise the advanced part is in use, an unset one showing its default.
ServerForm ServerFormFromSettings(app::SettingsStore& settings);

enum class AddressProblem { None, Empty, Scheme, Host, Port, Path };

// Why a text is not a server address (net::ParseBaseAddress); None when it is one.
AddressProblem DiagnoseAddress(std::string_view text);
// The problem in words, for the message that names the field.
std::string AddressProblemText(AddressProblem problem);

struct ServerSettingsPlan {
    bool ok = false;
    // When not ok: the field to correct and what to tell the user about it.
    ServerField field = ServerField::Server;
    std::string error;
    // When ok: the four addresses, and the texts to store, in kServerSettingNames order.
    std::array<net::BaseAddress, 4> addresses;
    std::array<std::string, 4> values;
    const net::BaseAddress& report() const { return addresses[2]; }
};

// Checks the fields in use (the one address, or the four in order) and gives either the first
// field in error with its message, or the four values to store: each address in its
// setting's form (net::HostSettingText: bare host[:port] for plain HTTP, "https://..." for TLS).
ServerSettingsPlan PlanServerSettings(const ServerForm& form);

// Stores a plan's four values; a plan that is not ok stores nothing.
void StoreServerSettings(const ServerSettingsPlan& plan, app::SettingsStore& settings);

// What "연결 확인" found, in words: whether the server answered the notice request, and for
// https whether its certificate checked out.
std::string ConnectionCheckText(const ConnectionCheck& check);

// "/server=ADDRESS" as the first argument: the installer's way to set the one address for a
// user. The prefix is compared exactly, with case, like "/start" and "/exit".
inline constexpr std::string_view kServerArgumentPrefix = "/server=";
// The address of such an argument; nullopt for any other argument.
std::optional<std::string> ServerArgument(std::string_view firstArgument);
// What a start with that argument does: stores the address as the one address and returns 0,
// or stores nothing and returns 2 when it is not an address. Nothing else starts.
int ApplyServerArgument(std::string_view address, app::SettingsStore& settings);

}  // namespace tivolen::online
