// The homepage: what Tivolen is, the files to download, and the commands that point a Tivolen
// at this server.
#include "core/app/settings.h"
#include "core/net/percent_encoding.h"
#include "core/online/endpoints.h"
#include "server/pages/page_head.h"
#include "server/pages/pages.h"
#include "server/warehouse/text.h"

namespace tivolen::server {

std::string HomePage(const std::string& base, const std::string& hostPort,
                     const std::vector<Release>& releases) {
    std::string body = PageHead("티볼렌 (Tivolen)", "");
    body +=
        "<body>\n<main class=\"page\">\n<h1>티볼렌 (Tivolen)</h1>\n"
        "<p>티볼렌은 윈도우용 화면 캡쳐 프로그램입니다. 알림 영역에서 단축키(기본 Print Screen)를 기다리다가 "
        "전체 화면, 활성 창, 빨간 영역 틀의 안쪽, 웹페이지 전체, 마우스 아래의 색상이나 컨트롤을 캡쳐해 "
        "PNG·BMP·JPG·GIF 파일, 클립보드, 프린터, 또는 이 이미지창고로 보냅니다.</p>\n"
        "<p lang=\"en\">Tivolen is a screen-capture utility for the Windows desktop. This server is its "
        "image "
        "warehouse: captures uploaded here get a link that only people you give it to can open.</p>\n"
        "<h2>내려받기</h2>\n";
    if (releases.empty()) {
        body += "<p id=\"no-releases\">이 서버에는 아직 내려받을 파일이 없습니다.</p>\n";
    } else {
        body += "<table id=\"releases\">\n<tr><th>파일</th><th>크기</th><th>SHA-256</th></tr>\n";
        for (const Release& r : releases) {
            const std::string n = HtmlEscape(r.name);
            body += "<tr><td><a href=\"/releases/" + HtmlEscape(net::PercentEncode(r.name)) + "\">" + n +
                    "</a></td><td>" + HumanBytes(r.size) + "</td><td><code>" + r.sha256 +
                    "</code></td></tr>\n";
        }
        body += "</table>\n";
    }
    const std::string h = HtmlEscape(hostPort);
    body +=
        "<h2>티볼렌을 이 서버에 연결하기</h2>\n"
        "<p>명령 프롬프트에서 아래 네 줄을 실행한 뒤 티볼렌을 다시 시작하고, 저장형식에서 \"이미지창고\"를 "
        "고르세요.</p>\n"
        "<pre id=\"registry\">";
    // The client's own key and value names, so the commands set what the client reads.
    for (const char* value : {online::kReportHostValue, online::kHomeHostValue, online::kUploadHostValue,
                              online::kViewerHostValue})
        body += std::string("reg add \"HKCU\\") + app::kSettingsKeyPath + "\" /v " + value +
                " /t REG_SZ /d " + h + " /f\n";
    body += "</pre>\n<p>주소: <a href=\"" + HtmlEscape(base) + "/\">" + HtmlEscape(base) +
            "/</a></p>\n</main>\n</body>\n</html>\n";
    return body;
}

}  // namespace tivolen::server
