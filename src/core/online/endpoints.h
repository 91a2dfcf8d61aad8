#pragma once
// The four addresses the program talks to. Their hosts are settings (values of the settings
// key), so tests and users can point them elsewhere; the defaults are reserved example names,
// so nothing real is contacted until someone sets them.
#include <string>
#include <string_view>

#include "core/app/settings.h"
#include "core/net/host.h"

namespace tivolen::online {

// Setting names.
inline constexpr const char* kReportHostValue = "REPORTHOST";
inline constexpr const char* kHomeHostValue = "HOMEHOST";
inline constexpr const char* kUploadHostValue = "UPLOADHOST";
inline constexpr const char* kViewerHostValue = "VIEWERHOST";

// Defaults: the site for the notice and the homepage, the image host for upload and viewer.
inline constexpr const char* kDefaultSiteHost = "www.quernwick.example";
inline constexpr const char* kDefaultImageHost = "img.quernwick.example";

// Paths as they appear in request lines and addresses.
inline constexpr const char* kReportPath = "/tivolen.php";
inline constexpr const char* kHomePath = "/";
inline constexpr const char* kUploadPath = "/upload2.php";
inline constexpr const char* kViewerPathAndKey = "/?pk=";

// Sent with every request as the Accept header.
inline constexpr const char* kAcceptValue = "text/html, */*";

struct Endpoints {
    net::BaseAddress report;
    net::BaseAddress home;
    net::BaseAddress upload;
    net::BaseAddress viewer;
};

Endpoints DefaultEndpoints();
// Reads the four host settings; a missing or unusable value (see net::ParseBaseAddress) gives
// that endpoint's default. A value may carry a scheme ("https://host:8443"); a bare
// "host[:port]" is plain HTTP.
Endpoints LoadEndpoints(app::SettingsStore& settings);

// "/tivolen.php?VER=2.15": the notice request's target.
std::string ReportTarget();
// The addresses below start with net::BaseAddressText: "http://" or "https://", the host, and
// ":port" when the port is not the scheme's own.
// base "/tivolen.php?VER=2.15".
std::string ReportAddress(const net::BaseAddress& report);
// base "/?VER=2.15".
std::string HomepageAddress(const net::BaseAddress& home);
// base "/?pk=" key; the key as the service sent it, unencoded, even empty.
std::string ViewerAddress(const net::BaseAddress& viewer, std::string_view key);

}  // namespace tivolen::online
