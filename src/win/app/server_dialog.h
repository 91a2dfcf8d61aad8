#pragma once
// "서버 설정": where the program's online work goes. One field, "이미지창고 서버 주소", sets the upload,
// viewer, notice and homepage hosts together; an advanced part sets the four separately.
// "연결 확인" asks the notice address on a worker and says in words what came back. "확인" checks
// every field in use and stores the four values, or names the field to correct and stores
// nothing; "취소", Esc and the close box store nothing. The decisions are the core's
// (core/online/server_settings.h).
#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "core/app/settings.h"
#include "core/net/host.h"
#include "core/online/server_settings.h"
#include "win/common/handle.h"
#include "win/common/modal_form.h"
#include "win/common/worker.h"

namespace tivolen::win {

class ServerDialog : public ModalForm {
public:
    static constexpr const wchar_t* kClassName = L"TServerFrm";
    // Control identifiers (GetDlgItem). OK and Cancel are IDOK and IDCANCEL, so Enter and Esc
    // reach them through the dialog keys.
    static constexpr int kIdServer = 201;
    static constexpr int kIdSeparate = 202;
    static constexpr int kIdUpload = 203;  // then viewer, notice, homepage: 204..206
    static constexpr int kIdCheck = 210;
    static constexpr int kIdStatus = 211;

    // Asks the notice address of a server and finds how far it got (TestConnection). Runs on a
    // worker; must end soon after the token asks.
    using ConnectionCheck =
        std::function<online::ConnectionCheck(const net::BaseAddress& report, const StopToken& token)>;

    // Created hidden, owned by `owner` (no taskbar button of its own, stays above it).
    ServerDialog(HWND owner, app::SettingsStore& settings, ConnectionCheck check);
    ~ServerDialog() override;

    // Fills the fields from the settings and runs the dialog modally: every other window of this
    // thread is disabled until it closes. True when "확인" stored the settings.
    bool showModal();

    // The fields as they are now.
    online::ServerForm form() const;
    HWND field(int id) const { return ::GetDlgItem(hwnd(), id); }

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void createControls();
    void layout() override;
    void fill(const online::ServerForm& form);
    void showSeparate(bool separate);
    void okClick();
    void checkClick();
    void checkFinished(const std::optional<online::ConnectionCheck>& check);
    void focusField(online::ServerField field);
    void setStatus(const std::string& text);

    app::SettingsStore& settings_;
    ConnectionCheck check_;
    Worker<std::optional<online::ConnectionCheck>> checker_;
    HWND owner_;
    HWND serverLabel_ = nullptr;
    HWND server_ = nullptr;
    HWND separate_ = nullptr;
    std::array<HWND, 4> hostLabels_{};
    std::array<HWND, 4> hosts_{};
    HWND status_ = nullptr;
    HWND checkButton_ = nullptr;
    HWND okButton_ = nullptr;
    HWND cancelButton_ = nullptr;
    FontHandle font_;
    bool mirroring_ = false;  // the one address is being copied into the four
};

}  // namespace tivolen::win
