// Program entry: one instance per session; the first one builds the windows and runs the loop.
#include <windows.h>

#include "core/online/server_settings.h"
#include "win/app/application.h"
#include "win/app/registry.h"
#include "win/app/single_instance.h"
#include "win/common/text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return tivolen::win::RunReportingFailure([] {
        const std::wstring firstArgument = tivolen::win::FirstArgument();
        // The installer's "/server=ADDRESS": the setting only, whether or not a copy runs.
        if (const auto address = tivolen::online::ServerArgument(tivolen::win::Narrow(firstArgument))) {
            tivolen::win::RegistrySettingsStore settings;
            return tivolen::online::ApplyServerArgument(*address, settings);
        }
        if (tivolen::win::WakeRunningInstance(firstArgument, tivolen::win::EditFileArgument())) return 0;
        tivolen::win::Application application(firstArgument);
        return application.run();
    });
}
