#pragma once
#include <windows.h>

#include "win/common/window.h"

namespace tivolen::win {

// TTivolenFrm: the program's main window. A second start finds it by its class name alone.
class MainWindow : public Window {
public:
    static constexpr const wchar_t* kClassName = L"TTivolenFrm";
    MainWindow();

    // Tray operations the rest of the program relies on.
    void hideToTray();
    void restoreFromTray();

protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void WMUser(WPARAM wParam);
};

}  // namespace tivolen::win
