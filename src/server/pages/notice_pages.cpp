// The short pages that stand where an image would: not found, expired, not viewable from here,
// deleted.
#include "server/pages/page_head.h"
#include "server/pages/pages.h"
#include "server/warehouse/text.h"

namespace tivolen::server {

std::string NotFoundPage() {
    return PageHead("이미지를 찾을 수 없습니다 - 티볼렌 이미지창고", "") +
           "<body>\n<main class=\"page\">\n<h1>이미지를 찾을 수 없습니다</h1>\n"
           "<p>주소가 틀렸거나 이미지가 삭제되었습니다.</p>\n<p><a href=\"/\">티볼렌 "
           "이미지창고</a></p>\n</main>\n</body>\n</html>\n";
}

std::string ExpiredPage(const ImageRecord& image) {
    return PageHead("기한이 지난 이미지 - 티볼렌 이미지창고", "") +
           "<body>\n<main class=\"page\">\n<h1 id=\"expired\">기한이 지나 사라진 이미지입니다</h1>\n<p>이 "
           "이미지는 " +
           UtcText(image.expiresAt) +
           "까지만 볼 수 있었습니다. 올린 사람에게 다시 올려 달라고 하세요.</p>\n<p><a href=\"/\">티볼렌 "
           "이미지창고</a></p>\n</main>\n</body>\n</html>\n";
}

std::string ViewForbiddenPage() {
    return PageHead("볼 수 없는 곳입니다 - 티볼렌 이미지창고", "") +
           "<body>\n<main class=\"page\">\n<h1 id=\"forbidden\">이 네트워크에서는 이미지를 볼 수 "
           "없습니다</h1>\n<p>이 이미지창고의 이미지는 정해진 네트워크 안에서만 열립니다. 회사나 팀의 "
           "네트워크(또는 VPN)에 연결한 뒤 다시 열어 주세요.</p>\n</main>\n</body>\n</html>\n";
}

std::string DeletedPage() {
    return PageHead("삭제했습니다 - 티볼렌 이미지창고", "") +
           "<body>\n<main class=\"page\">\n<h1 id=\"deleted\">이미지를 삭제했습니다</h1>\n"
           "<p>이 이미지의 주소는 이제 열리지 않습니다.</p>\n<p><a href=\"/\">티볼렌 "
           "이미지창고</a></p>\n</main>\n</body>\n</html>\n";
}

}  // namespace tivolen::server
