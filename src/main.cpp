// Program entry: one instance per session; the first one builds the windows and runs the loop.
#include <windows.h>

#include "win/app/application.h"
#include "win/app/single_instance.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return tivolen::win::RunReportingFailure([] {
        const std::wstring firstArgument = tivolen::win::FirstArgument();
        if (tivolen::win::WakeRunningInstance(firstArgument)) return 0;
        tivolen::win::Application application(firstArgument);
        return application.run();
    });
}
