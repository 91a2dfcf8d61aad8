#include "core/online/server_settings.h"

#include <optional>

#include "core/net/ascii.h"

namespace tivolen::online {

namespace {

// Drops every byte of code 32 or lower at both ends, tabs and line breaks included. The result is
// a view into the caller's text and must not outlive it.
std::string_view TrimBlanks(std::string_view text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool IsHostByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::string FieldCaption(ServerField field) {
    if (field == ServerField::Server) return kServerFieldCaption;
    // Server is 0 in the enum and has no entry in this array, hence the minus one: Upload (1)
    // takes caption 0, Home (4) takes caption 3.
    return kSeparateFieldCaptions[static_cast<std::size_t>(field) - 1];
}

std::string_view DefaultHostOf(std::size_t index) {
    // Upload and viewer are the image host, notice and homepage the site (as LoadEndpoints).
    return index < 2 ? kDefaultImageHost : kDefaultSiteHost;
}

}  // namespace

ServerForm ServerFormFromSettings(app::SettingsStore& settings) {
    ServerForm form;
    bool anySet = false;
    for (std::size_t i = 0; i < 4; ++i) {
        // Trimming makes a setting of blanks count as unset. The string is built within the same
        // expression, while the text being viewed still exists.
        form.hosts[i] = std::string(TrimBlanks(settings.read(kServerSettingNames[i])));
        anySet = anySet || !form.hosts[i].empty();
    }
    if (!anySet) return form;
    const bool same =
        form.hosts[1] == form.hosts[0] && form.hosts[2] == form.hosts[0] && form.hosts[3] == form.hosts[0];
    if (same) {
        form.server = form.hosts[0];
        return form;
    }
    form.separate = true;
    // Gaps are filled only after the tests above. Filled earlier, four unset hosts would look like
    // separate servers, because the image and site defaults differ.
    for (std::size_t i = 0; i < 4; ++i)
        if (form.hosts[i].empty()) form.hosts[i] = DefaultHostOf(i);
    form.server = form.hosts[0];
    return form;
}

AddressProblem DiagnoseAddress(std::string_view text) {
    // Parsing gets the text untrimmed and settles the matter; the steps below return a reason on
    // every path, never None.
    if (net::ParseBaseAddress(text)) return AddressProblem::None;
    text = TrimBlanks(text);
    if (text.empty()) return AddressProblem::Empty;
    if (const std::size_t mark = text.find("://"); mark != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, mark);
        if (!net::EqualsNoCase(scheme, "http") && !net::EqualsNoCase(scheme, "https"))
            return AddressProblem::Scheme;
        // Skips the scheme and its "://", so the colon searched for later is the one before a
        // port.
        text.remove_prefix(mark + 3);
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos && colon + 1 < text.size() && text[colon + 1] == '/') {
        // "http:/host", "mailto:/x": a scheme written wrongly.
        return AddressProblem::Scheme;
    }
    std::string_view authority = text;
    if (const std::size_t end = text.find_first_of("/?#\\"); end != std::string_view::npos) {
        // A single '/' at the very end is tolerated and cut off, so "host:99999/" goes on as
        // "host:99999" and is reported as Port, while "host/x" is reported as Path.
        if (end + 1 != text.size() || text[end] != '/') return AddressProblem::Path;
        authority = text.substr(0, end);
    }
    std::string_view host = authority;
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        const std::string_view port = authority.substr(colon + 1);
        // One to five digits are required before std::stoul runs: it throws on empty or
        // non-numeric text, and five digits cannot overflow it.
        bool digits = !port.empty() && port.size() <= 5;
        for (char c : port) digits = digits && c >= '0' && c <= '9';
        // The host is judged before the port, so when both are wrong the user is told about the
        // host first.
        if (host.empty() ||
            host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._") !=
                std::string_view::npos)
            return AddressProblem::Host;
        if (!digits) return AddressProblem::Port;
        const unsigned long value = std::stoul(std::string(port));
        // Five digits can still be too many: "70000" passes the digit test and is refused here, as
        // is "0".
        if (value < 1 || value > 65535) return AddressProblem::Port;
    }
    if (host.empty() || host.size() > net::kMaxHostNameLength) return AddressProblem::Host;
    for (char c : host)
        if (!IsHostByte(c)) return AddressProblem::Host;
    // Every part looked right, yet the whole is not an address: the name is what to look at.
    return AddressProblem::Host;
}

std::string AddressProblemText(AddressProblem problem) {
    switch (problem) {
        case AddressProblem::None:
            return {};
        case AddressProblem::Empty:
            return "주소를 입력하세요.";
        case AddressProblem::Scheme:
            return "주소는 http:// 또는 https:// 로 시작하거나 서버 이름만 씁니다.";
        case AddressProblem::Host:
            return "서버 이름이 올바르지 않습니다. 영문자, 숫자, '-', '.', '_'만 쓸 수 있습니다.";
        case AddressProblem::Port:
            return "포트 번호가 올바르지 않습니다. 1부터 65535까지의 숫자만 쓸 수 있습니다.";
        case AddressProblem::Path:
            return "주소에는 서버 이름과 포트만 씁니다. 경로나 물음표 뒤의 내용은 뺍니다.";
    }
    return {};
}

ServerSettingsPlan PlanServerSettings(const ServerForm& form) {
    ServerSettingsPlan plan;
    // On failure this fills in the plan's field and message and returns nullopt; the callers below
    // then return at once, so the first bad field is the one reported.
    auto check = [&](ServerField field, const std::string& text) -> std::optional<net::BaseAddress> {
        if (auto address = net::ParseBaseAddress(text)) return address;
        plan.field = field;
        plan.error = FieldCaption(field) + ": " + AddressProblemText(DiagnoseAddress(text));
        return std::nullopt;
    };
    if (!form.separate) {
        const auto address = check(ServerField::Server, form.server);
        if (!address) return plan;
        plan.addresses.fill(*address);
    } else {
        for (std::size_t i = 0; i < 4; ++i) {
            // The cast adds one because ServerField starts with Server: index 0 is Upload, index 3
            // is Home.
            const auto address = check(static_cast<ServerField>(i + 1), form.hosts[i]);
            if (!address) return plan;
            plan.addresses[i] = *address;
        }
    }
    // Reached only when every field in use has parsed. A refused plan may hold some addresses
    // already, but its values are still empty and ok is false.
    for (std::size_t i = 0; i < 4; ++i) plan.values[i] = net::HostSettingText(plan.addresses[i]);
    plan.ok = true;
    return plan;
}

void StoreServerSettings(const ServerSettingsPlan& plan, app::SettingsStore& settings) {
    // A refused plan has empty values; writing them would wipe the stored hosts.
    if (!plan.ok) return;
    for (std::size_t i = 0; i < 4; ++i) settings.write(kServerSettingNames[i], plan.values[i]);
}

std::string ConnectionCheckText(const ConnectionCheck& check) {
    const std::string certificate = check.secure ? " 인증서도 확인되었습니다." : "";
    switch (check.result) {
        case ConnectionCheck::Result::Answered:
            return "서버가 응답했습니다." + certificate;
        case ConnectionCheck::Result::NoValidReply: {
            std::string text = "서버에 연결했지만 알림 주소가 올바른 응답을 주지 않았습니다";
            if (check.status != 0) text += " (HTTP " + std::to_string(check.status) + ")";
            return text + "." + certificate;
        }
        case ConnectionCheck::Result::CertificateRefused:
            return "서버의 인증서를 확인할 수 없어 연결하지 않았습니다 (" + check.detail + ")";
        case ConnectionCheck::Result::Unreachable:
            return "서버에 연결할 수 없습니다 (" + check.detail + ")";
    }
    return {};
}

std::optional<std::string> ServerArgument(std::string_view firstArgument) {
    // substr shortens its count to the text's length, so an argument shorter than the prefix
    // simply compares unequal. "/server=" alone gives an empty string, not nullopt.
    if (firstArgument.substr(0, kServerArgumentPrefix.size()) != kServerArgumentPrefix) return std::nullopt;
    return std::string(firstArgument.substr(kServerArgumentPrefix.size()));
}

int ApplyServerArgument(std::string_view address, app::SettingsStore& settings) {
    // The form's separate flag stays false, so the one address is planned for all four settings
    // and replaces any separate hosts stored before.
    ServerForm form;
    form.server = std::string(address);
    const ServerSettingsPlan plan = PlanServerSettings(form);
    if (!plan.ok) return 2;
    StoreServerSettings(plan, settings);
    return 0;
}

}  // namespace tivolen::online
