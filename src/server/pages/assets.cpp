// The style sheet and script every page links, and the head that links them.
#include "server/pages/page_head.h"
#include "server/pages/pages.h"
#include "server/warehouse/text.h"

namespace tivolen::server {

namespace {

std::string Css() {
    return R"(*{box-sizing:border-box}
body{margin:0;font-family:"Noto Sans KR","Malgun Gothic","Apple SD Gothic Neo",sans-serif;background:#1e1f22;color:#e8e8e8}
main{max-width:100%;padding:12px;text-align:center}
a{color:#8ab4f8}
#image{display:block;margin:0 auto;max-width:100%;max-height:calc(100vh - 96px);width:auto;height:auto;cursor:zoom-in;background:#fff}
#image.full{max-width:none;max-height:none;cursor:zoom-out}
.stage{overflow:auto}
.info{margin:10px 0 4px;color:#bbb;font-size:14px}
.actions{display:flex;gap:10px;justify-content:center;align-items:center;flex-wrap:wrap;margin:8px 0}
button{font:inherit;padding:6px 14px;border-radius:6px;border:1px solid #555;background:#2d2f33;color:#fff;cursor:pointer}
button:hover{background:#3a3d42}
#delete{border-color:#a33;background:#5a1f1f}
form{margin:0}
.page{max-width:760px;margin:0 auto;padding:24px;text-align:left;line-height:1.6}
table{border-collapse:collapse;width:100%}
td,th{border-bottom:1px solid #444;padding:6px;text-align:left;vertical-align:top}
code,pre{font-family:ui-monospace,Consolas,monospace;font-size:13px;word-break:break-all}
pre{background:#111;padding:10px;border-radius:6px;white-space:pre-wrap}
)";
}

std::string Js() {
    return R"('use strict';
document.addEventListener('DOMContentLoaded', function () {
  var img = document.getElementById('image');
  var link = document.getElementById('image-link');
  if (img && link) {
    link.addEventListener('click', function (e) {
      e.preventDefault();
      img.classList.toggle('full');
    });
  }
  var copy = document.getElementById('copy-link');
  if (copy) {
    copy.addEventListener('click', function () {
      var text = copy.getAttribute('data-link');
      var done = function () { copy.textContent = '복사했습니다'; };
      var fallback = function () {
        var area = document.createElement('textarea');
        area.value = text;
        document.body.appendChild(area);
        area.select();
        try { document.execCommand('copy'); done(); } catch (e) {}
        document.body.removeChild(area);
      };
      if (navigator.clipboard && navigator.clipboard.writeText) {
        navigator.clipboard.writeText(text).then(done, fallback);
      } else {
        fallback();
      }
    });
  }
});
)";
}

}  // namespace

const std::string& ViewerCss() {
    static const std::string css = Css();
    return css;
}

const std::string& ViewerJs() {
    static const std::string js = Js();
    return js;
}

std::string PageHead(const std::string& title, const std::string& extraHead) {
    return "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
           HtmlEscape(title) + "</title>\n" + extraHead +
           "<link rel=\"stylesheet\" href=\"/static/viewer.css\">\n"
           "<script src=\"/static/viewer.js\" defer></script>\n</head>\n";
}

}  // namespace tivolen::server
