// What the client program is answered: the upload reply and its Korean messages, the update notice.
#include "server/warehouse/text.h"
#include "server/warehouse/warehouse.h"

namespace tivolen::server {

// The text is UTF-8; replyText wraps it and converts the whole to the client's code page. The
// limits quoted come from the same config fields that CheckSpooledUpload compares against.
std::string UploadMessage(UploadOutcome outcome, const Config& config) {
    switch (outcome) {
        case UploadOutcome::Ok:
            return {};
        case UploadOutcome::NoFile:
            return "업로드할 파일(userfile)이 없습니다.";
        case UploadOutcome::NotPng:
            return "올바른 PNG 이미지가 아닙니다.";
        case UploadOutcome::TooLarge:
            return "파일이 너무 큽니다. (최대 " + std::to_string(config.maxUploadMb) + " MB)";
        case UploadOutcome::TooManyPixels:
            // A limit of 300000000 reads "300,000,000" here.
            return "이미지의 픽셀 수가 너무 많습니다. (최대 " + Thousands(config.maxPixels) + " 픽셀)";
        case UploadOutcome::RateLimited:
            return "업로드가 너무 잦습니다. 잠시 후 다시 올려 주세요.";
        case UploadOutcome::OverQuota:
            return "오늘 올릴 수 있는 용량을 모두 썼습니다.";
        case UploadOutcome::NotAllowed:
            return "이 주소에서는 업로드할 수 없습니다.";
        case UploadOutcome::Malformed:
            return "업로드 요청이 올바르지 않습니다.";
        case UploadOutcome::Storage:
            return "저장소에 문제가 있어 저장하지 못했습니다.";
        case UploadOutcome::ShuttingDown:
            return "서버가 종료 중입니다. 잠시 후 다시 올려 주세요.";
        case UploadOutcome::Aborted:
            return "업로드가 끝까지 도착하지 않았습니다.";
        case UploadOutcome::Unauthorized:
            return "업로드 토큰이 올바르지 않습니다. (틀렸거나, 취소되었거나, 기한이 지났습니다)";
        // Count is no real outcome: it leaves the switch and gets the general message below, as
        // would a value outside the enum.
        case UploadOutcome::Count:
            break;
    }
    return "업로드하지 못했습니다.";
}

// On success the key is the id, the separator and the claim, as acceptUpload joined them. The
// conversion comes last, over the brackets and the message together, and throws
// std::invalid_argument if iconv does not know the configured code page.
std::string Warehouse::replyText(const UploadResult& result) const {
    const std::string utf8 = result.outcome == UploadOutcome::Ok
                                 ? "[OK:" + result.key + "]"
                                 : "[ERR:" + UploadMessage(result.outcome, config_) + "]";
    return FromUtf8(utf8, config_.codePage);
}

std::string Warehouse::noticeBody(std::optional<std::string_view> version) const {
    if (config_.latestVersion.empty() || config_.downloadUrl.empty() || !version) return {};
    bool ok = false;
    const int order = CompareVersions(*version, config_.latestVersion, ok);
    // CompareVersions returns 0 for unreadable versions too, so ok is tested as well. With 2.15 as
    // the latest, a client at 2.9 gets the link; 2.15.0, 2.16 and "2.x" get an empty body.
    if (!ok || order >= 0) return {};
    return "<url>" + config_.downloadUrl + "</url>";
}

}  // namespace tivolen::server
