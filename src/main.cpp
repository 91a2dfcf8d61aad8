// Program entry: one instance per session; the first one builds the windows and runs the loop.
#include <windows.h>

#include "win/app/application.h"
#include "win/app/single_instance.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return tivolen::win::RunReportingFailure([] {
        if (tivolen::win::WakeRunningInstance()) return 0;
        tivolen::win::Application application(tivolen::win::FirstArgument());
        return application.run();
    });
}
