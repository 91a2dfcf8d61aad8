// The pages that show one image: the viewer and the confirmation of a deletion address.
#include "server/pages/page_head.h"
#include "server/pages/pages.h"
#include "server/warehouse/expiry.h"
#include "server/warehouse/file_names.h"
#include "server/warehouse/text.h"

namespace tivolen::server {

std::string ViewerPage(const ImageRecord& image, const std::string& base, const std::string& csrf,
                       std::int64_t now) {
    const std::string name = HtmlEscape(image.originalName);
    const std::string plain = base + "/?pk=" + image.id;
    const std::string raw = "/i/" + image.id + ".png";
    const std::string dims = std::to_string(image.width) + " × " + std::to_string(image.height);
    std::string head;
    head += "<meta property=\"og:type\" content=\"website\">\n";
    head += "<meta property=\"og:site_name\" content=\"티볼렌 이미지창고\">\n";
    head += "<meta property=\"og:title\" content=\"" + name + "\">\n";
    head +=
        "<meta property=\"og:description\" content=\"" + dims + " 픽셀 · " + HumanBytes(image.size) + "\">\n";
    head += "<meta property=\"og:url\" content=\"" + HtmlEscape(plain) + "\">\n";
    if (!image.thumbName.empty()) {
        const std::string thumb = HtmlEscape(base + "/t/" + image.id + ".png");
        head += "<meta property=\"og:image\" content=\"" + thumb + "\">\n";
        head += "<meta name=\"twitter:card\" content=\"summary_large_image\">\n";
        head += "<meta name=\"twitter:image\" content=\"" + thumb + "\">\n";
    } else {
        head += "<meta name=\"twitter:card\" content=\"summary\">\n";
    }
    head += "<meta name=\"twitter:title\" content=\"" + name + "\">\n";

    std::string body = PageHead(image.originalName + " - 티볼렌 이미지창고", head);
    body += "<body>\n<main>\n<div class=\"stage\"><a id=\"image-link\" href=\"" + raw +
            "\"><img id=\"image\" src=\"" + raw + "\" width=\"" + std::to_string(image.width) +
            "\" height=\"" + std::to_string(image.height) + "\" alt=\"" + name + "\"></a></div>\n";
    body += "<p class=\"info\"><span id=\"dimensions\">" + dims + " 픽셀</span> · <span id=\"bytes\">" +
            HumanBytes(image.size) + " (" + Thousands(image.size) +
            " 바이트)</span> · <span id=\"uploaded\">" + UtcText(image.uploadedAt) + "에 올림</span>";
    if (image.expiresAt != 0)
        body += " · <span id=\"expires\">" + TimeLeftText(now, image.expiresAt) + " 후에 사라집니다 (" +
                UtcText(image.expiresAt) + ")</span>";
    body += "</p>\n";
    body += "<p class=\"actions\"><button id=\"copy-link\" type=\"button\" data-link=\"" + HtmlEscape(plain) +
            "\">링크 복사</button>\n<a id=\"download\" href=\"" + raw + "?download=1\" download=\"" +
            HtmlEscape(DownloadFileName(image.originalName, image.id)) + "\">" + name + " 내려받기</a>\n";
    if (!csrf.empty()) {
        body +=
            "<form id=\"delete-form\" method=\"post\" action=\"/delete\"><input type=\"hidden\" name=\"pk\" "
            "value=\"" +
            image.id + "\"><input type=\"hidden\" name=\"csrf\" value=\"" + csrf +
            "\"><button id=\"delete\" type=\"submit\">삭제</button></form>\n";
    }
    body += "</p>\n</main>\n</body>\n</html>\n";
    return body;
}

// It never deletes by itself: link previews and prefetchers fetch every address they see.
std::string DeleteConfirmPage(const ImageRecord& image, const std::string& deletePath) {
    const std::string name = HtmlEscape(image.originalName);
    const std::string dims = std::to_string(image.width) + " × " + std::to_string(image.height);
    // noindex: the address is a secret, and a crawler that was handed it must not list it.
    return PageHead("이미지 삭제 - 티볼렌 이미지창고", "<meta name=\"robots\" content=\"noindex\">\n") +
           "<body>\n<main class=\"page\">\n<h1>이 이미지를 삭제할까요?</h1>\n"
           "<div class=\"stage\"><img id=\"preview\" src=\"/t/" +
           image.id + ".png\" alt=\"" + name + "\"></div>\n<p class=\"info\"><span id=\"name\">" + name +
           "</span> · " + dims + " 픽셀 · " + UtcText(image.uploadedAt) +
           "에 올림</p>\n<p>삭제하면 이 이미지의 주소는 더 이상 열리지 않습니다.</p>\n"
           "<form id=\"delete-form\" method=\"post\" action=\"" +
           HtmlEscape(deletePath) +
           "\"><button id=\"delete\" type=\"submit\">삭제</button></form>\n</main>\n</body>\n</html>\n";
}

}  // namespace tivolen::server
