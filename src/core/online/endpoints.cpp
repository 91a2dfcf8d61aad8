/*
 * Turns the host settings into base addresses, and base addresses into the full addresses the
 * program uses. Loading replaces an unusable setting with its default, so the address builders
 * only join base, path and query. ReportTarget serves both the notice's request line and
 * ReportAddress, which keeps the two on the same page.
 */
#include "core/online/endpoints.h"

#include "core/app/app_info.h"

namespace tivolen::online {

namespace {

// "?VER=2.15": the version the service answers for.
std::string WithVersionQuery(std::string_view path) {
    std::string out(path);
    // The version goes in unencoded, so it must not hold a space: RequestHead would refuse the
    // report target.
    out.append("?VER=").append(app::kVersionText);
    return out;
}

// Every address opens with the scheme of its host setting, so an https warehouse's pages are
// never opened over plain HTTP.
std::string Address(const net::BaseAddress& base, std::string_view pathAndQuery) {
    std::string address = net::BaseAddressText(base);
    address.append(pathAndQuery);
    return address;
}

}  // namespace

Endpoints DefaultEndpoints() {
    // Filled by position in the order report, home, upload, viewer. All four have one type, so
    // reordering the struct's fields would swap hosts without a compile error.
    return Endpoints{
        net::HostSettingOr("", kDefaultSiteHost),
        net::HostSettingOr("", kDefaultSiteHost),
        net::HostSettingOr("", kDefaultImageHost),
        net::HostSettingOr("", kDefaultImageHost),
    };
}

Endpoints LoadEndpoints(app::SettingsStore& settings) {
    Endpoints e;
    e.report = net::HostSettingOr(settings.read(kReportHostValue), kDefaultSiteHost);
    e.home = net::HostSettingOr(settings.read(kHomeHostValue), kDefaultSiteHost);
    e.upload = net::HostSettingOr(settings.read(kUploadHostValue), kDefaultImageHost);
    e.viewer = net::HostSettingOr(settings.read(kViewerHostValue), kDefaultImageHost);
    return e;
}

std::string ReportTarget() {
    return WithVersionQuery(kReportPath);
}

std::string ReportAddress(const net::BaseAddress& report) {
    return Address(report, ReportTarget());
}

std::string HomepageAddress(const net::BaseAddress& home) {
    return Address(home, WithVersionQuery(kHomePath));
}

std::string ViewerAddress(const net::BaseAddress& viewer, std::string_view key) {
    std::string pathAndKey = kViewerPathAndKey;
    pathAndKey.append(key);
    return Address(viewer, pathAndKey);
}

}  // namespace tivolen::online
