// Prints the monitors Wine's desktop reports, one "WxH+X+Y" line each, so the test scripts can
// wait for a split X screen to show up as the monitors they asked for before the several-monitor
// tests start.
#include <windows.h>

#include <cstdio>

int main() {
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT r, LPARAM) -> BOOL {
            std::printf("%ldx%ld+%ld+%ld\n", r->right - r->left, r->bottom - r->top, r->left, r->top);
            return TRUE;
        },
        0);
    return 0;
}
