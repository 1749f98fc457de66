#include "net/mobile_pwa.h"

#include <spdlog/spdlog.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <stdexcept>

#include "platform/core/text.h"
#include "store/config.h"

namespace tw::net::mobile_pwa {

namespace {

std::string esc(std::string_view s) {
    return text::html_escape(s);
}

QColor qcolor(std::string_view hex) {
    return QColor(QString::fromUtf8(hex.data(), static_cast<qsizetype>(hex.size())));
}

std::string png_bytes(const QImage& img) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG")) throw std::runtime_error("PNG encode failed");
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QImage placeholder(int size) {
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(qcolor(THEME_COLOR));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(size * 0.22, size * 0.22, size * 0.56, size * 0.56));
    return img;
}

QImage read_source(const std::filesystem::path& path) {
    QImageReader reader(QString::fromStdString(path.string()));
    QImage src = reader.read();
    if (src.isNull()) throw std::runtime_error(reader.errorString().toStdString());
    return src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

bool is_icon_size(int size) {
    return std::find(ICON_SIZES.begin(), ICON_SIZES.end(), size) != ICON_SIZES.end();
}

std::string icon_route_path(int size, bool maskable) {
    return "/icon-" + std::to_string(size) + (maskable ? "-maskable" : "") + ".png";
}

nlohmann::ordered_json manifest(std::string_view shop_name) {
    const std::string shop = text::trim(shop_name);
    nlohmann::ordered_json icons = nlohmann::ordered_json::array();
    for (int s : ICON_SIZES) {
        const std::string dim = std::to_string(s) + "x" + std::to_string(s);
        icons.push_back({{"src", icon_route_path(s)}, {"sizes", dim}, {"type", "image/png"}});
    }
    icons.push_back({{"src", icon_route_path(512, true)},
                     {"sizes", "512x512"},
                     {"type", "image/png"},
                     {"purpose", "maskable"}});
    nlohmann::ordered_json m;
    m["name"] = APP_NAME;
    m["short_name"] = APP_NAME;
    m["description"] = (shop.empty() ? std::string() : shop + " · ") + "開單、取件、查詢、拍照存證";
    m["start_url"] = "/?src=app";
    m["scope"] = "/";
    m["display"] = "standalone";
    m["orientation"] = "portrait";
    m["lang"] = "zh-TW";
    m["theme_color"] = THEME_COLOR;
    m["background_color"] = BACKGROUND_COLOR;
    m["icons"] = std::move(icons);
    return m;
}

std::string manifest_json(std::string_view shop_name) {
    return manifest(shop_name).dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::filesystem::path> _source_icon() {
    std::error_code ec;
    for (const auto& p : {config::ICON_FILE(), config::LOGO_FILE()})
        if (std::filesystem::is_regular_file(p, ec)) return p;
    return std::nullopt;
}

std::string icon_png(int size, bool maskable, const std::optional<std::filesystem::path>& source) {
    QImage canvas(size, size, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    try {
        const auto path = source ? source : _source_icon();
        if (!path) throw std::runtime_error("找不到 icon.ico 或 logo.png");
        const QImage src = read_source(*path);
        const int inner = maskable ? size * 80 / 100 : size;
        const QImage scaled = src.scaled(inner, inner, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int off = (size - inner) / 2;
        QPainter p(&canvas);
        p.drawImage(off, off, scaled);
        p.end();
        return png_bytes(canvas);
    } catch (const std::exception& e) {
        spdlog::warn("產生 PWA 圖示失敗,改用替代圖: {}", e.what());
    }
    return png_bytes(placeholder(size));
}

std::string head_tags() {
    std::string t;
    t += "<link rel=\"manifest\" href=\"" + std::string(MANIFEST_PATH) + "\">";
    t += "<meta name=\"theme-color\" content=\"" + std::string(THEME_COLOR) + "\">";
    t += "<meta name=\"apple-mobile-web-app-capable\" content=\"yes\">";
    t += "<meta name=\"mobile-web-app-capable\" content=\"yes\">";
    t += "<meta name=\"apple-mobile-web-app-status-bar-style\" content=\"black-translucent\">";
    t += "<meta name=\"apple-mobile-web-app-title\" content=\"" + std::string(APP_NAME) + "\">";
    t += "<link rel=\"apple-touch-icon\" href=\"" + icon_route_path(180) + "\">";
    t += "<link rel=\"icon\" type=\"image/png\" sizes=\"192x192\" href=\"" + icon_route_path(192) + "\">";
    t += "<script src=\"" + std::string(SCRIPT_PATH) + "\"></script>";
    return t;
}

std::string register_script() {
    return "if ('serviceWorker' in navigator) {\n"
           "  window.addEventListener('load', function () {\n"
           "    navigator.serviceWorker.register('" +
           std::string(SW_PATH) +
           "').catch(function () {});\n"
           "  });\n"
           "}\n";
}

std::string with_head_tags(std::string_view html) {
    const size_t at = html.find("</head>");
    if (at == std::string_view::npos || html.find(MANIFEST_PATH) != std::string_view::npos)
        return std::string(html);
    std::string out;
    out.reserve(html.size() + 1024);
    out.append(html.substr(0, at));
    out += head_tags();
    out.append(html.substr(at));
    return out;
}

std::string offline_html() {
    return "<!DOCTYPE html><html lang=\"zh-TW\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>連不上店裡的電腦</title><style>body{margin:0;background:#F0F2F5;font-family:sans-serif;"
           "text-align:center;padding:48px 20px;color:#333}.ic{font-size:64px}h1{font-size:22px}"
           ".note{color:#888;font-size:13px;margin:18px 0}.btn{display:inline-block;background:#1565C0;"
           "color:#fff;padding:12px 28px;border-radius:10px;text-decoration:none}</style></head><body>"
           "<div class=\"ic\">📶</div><h1>連不上店裡的電腦</h1>"
           "<p>手機要和櫃檯那台電腦連<b>同一個 Wi-Fi</b>,<br>而且電腦上的程式要開著。</p>"
           "<p class=\"note\">為了帳務安全,這個程式不會把訂單與金額存在手機上,所以連不上時看不到資料。</p>"
           "<a class=\"btn\" href=\"/\">重新連線</a></body></html>";
}

std::string service_worker_js() {
    // The install page's scripts too: its cached copy must still work offline.
    const nlohmann::json shell = {std::string(INSTALL_PATH), icon_route_path(180),
                                  icon_route_path(192),      icon_route_path(512),
                                  std::string(SCRIPT_PATH),  std::string(INSTALL_SCRIPT_PATH)};
    const std::string offline = nlohmann::json(offline_html()).dump(-1, ' ', false);
    std::string js;
    js += "const CACHE = " + nlohmann::json(std::string(CACHE_NAME)).dump() + ";\n";
    js += "const SHELL = " + shell.dump() + ";\n";
    js += "const OFFLINE = " + offline + ";\n";
    js += R"JS(self.addEventListener('install', (e) => {
  self.skipWaiting();
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(SHELL)).catch(() => {}));
});
self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});
// Only the shell is cached: orders and money always come from the shop's computer.
self.addEventListener('fetch', (e) => {
  const req = e.request;
  if (req.method !== 'GET') return;
  const url = new URL(req.url);
  if (url.origin === self.location.origin && SHELL.includes(url.pathname)) {
    e.respondWith(caches.match(req, {ignoreSearch: true}).then((hit) => hit || fetch(req)));
    return;
  }
  e.respondWith(fetch(req).catch(() => new Response(OFFLINE, {
    headers: {'Content-Type': 'text/html; charset=utf-8'}})));
});
)JS";
    return js;
}

std::string install_page_html(std::string_view shop_name) {
    std::string h;
    h += "<!DOCTYPE html><html lang=\"zh-TW\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>把";
    h += APP_NAME;
    h += "放到手機桌面</title>";
    h += head_tags();
    h += "<style>body{margin:0;background:#F0F2F5;font-family:sans-serif;color:#222;padding:14px}"
         ".card{background:#fff;border-radius:12px;padding:16px;margin-bottom:12px;"
         "box-shadow:0 1px 3px rgba(0,0,0,.06)}.top{text-align:center}.top img{width:64px;height:64px;"
         "border-radius:14px}.muted{color:#888;font-size:13px}.hide{display:none}"
         ".done{background:#E8F5E9;color:#2E7D32}h2{margin:6px 0}h3{margin:0 0 8px}"
         "ol{padding-left:22px;line-height:1.8}.btn{display:block;width:100%;padding:14px;border:0;"
         "border-radius:10px;background:#1565C0;color:#fff;font-size:17px;margin:10px 0}"
         "</style></head><body>";
    h += "<div class=\"card top\"><img src=\"" + icon_route_path(192) + "\" alt=\"\"><h2>";
    h += APP_NAME;
    h += "</h2><div class=\"muted\">" + esc(text::trim(shop_name)) + "</div>";
    h += "<p>放到手機桌面後,點開就是全螢幕,<br>不會有網址列,用起來跟 App 一樣。</p></div>";
    h += "<div id=\"card-done\" class=\"card done hide\"><h3>✅ 已經裝好了</h3>"
         "<div>你現在就是從桌面圖示打開的,直接用即可。</div></div>";
    h += "<div id=\"card-android\" class=\"card hide\"><h3>Android 手機</h3>"
         "<button id=\"btn-install\" class=\"btn\" type=\"button\">安裝到桌面</button>"
         "<div class=\"muted\">按下去之後,手機會問一次「要安裝嗎」,按確定就好。</div></div>";
    h += "<div id=\"card-android-manual\" class=\"card hide\"><h3>Android 手機</h3><ol>"
         "<li>點右上角的 <b>⋮</b>(三個點)</li><li>選「<b>加到主畫面</b>」或「<b>安裝應用程式</b>」</li>"
         "<li>按「新增」</li></ol><div class=\"muted\">這台手機目前拿不到「一鍵安裝」,"
         "因為它還不信任店裡電腦的連線憑證。這樣裝出來的圖示點開仍會有網址列。"
         "要完全像 App,請找店長安裝一次店裡的憑證。</div></div>";
    h += "<div id=\"card-ios\" class=\"card hide\"><h3>iPhone / iPad</h3><ol>"
         "<li>點畫面<b>最下方</b>中間的分享鈕 "
         "<b>⬆️</b></li><li>往下滑,選「<b>加入主畫面</b>」</li>"
         "<li>右上角按「<b>新增</b>」</li></ol><div>裝好之後請從<b>桌面圖示</b>打開,才會是全螢幕。</div></"
         "div>";
    h += "<div id=\"card-ios-other\" class=\"card hide\"><h3>請改用 Safari 開啟</h3>"
         "<div>iPhone 只有 Safari 可以把網頁加到主畫面。<br>請複製網址,用 Safari "
         "貼上後再回到這一頁。</div></div>";
    h += "<div class=\"card muted\">※ 這個程式不會把訂單與金額存在手機裡,"
         "所以一定要和櫃檯電腦在同一個 Wi-Fi 才看得到資料。</div>";
    h += "<script src=\"" + std::string(INSTALL_SCRIPT_PATH) + "\"></script>";
    h += "</body></html>";
    return h;
}

std::string install_script() {
    return R"JS((function () {
  var ua = navigator.userAgent || '';
  function show(id) { document.getElementById(id).classList.remove('hide'); }
  function hide(id) { document.getElementById(id).classList.add('hide'); }
  var ios = /iPad|iPhone|iPod/.test(ua) || (navigator.platform === 'MacIntel' && navigator.maxTouchPoints > 1);
  var safari = ua.indexOf('Safari') >= 0 && !/CriOS|FxiOS|EdgiOS|OPiOS/.test(ua);
  var standalone = (window.matchMedia && window.matchMedia('(display-mode: standalone)').matches) ||
      navigator.standalone === true;
  if (standalone) { show('card-done'); return; }
  if (ios) { show(safari ? 'card-ios' : 'card-ios-other'); return; }
  var offer = null, offered = false;
  window.addEventListener('beforeinstallprompt', function (e) {
    e.preventDefault();
    offer = e;
    offered = true;
    hide('card-android-manual');
    show('card-android');
  });
  document.getElementById('btn-install').addEventListener('click', function () {
    if (!offer) return;
    var o = offer;
    offer = null;
    o.prompt();
    Promise.resolve(o.userChoice).then(function (c) {
      if (c && c.outcome === 'accepted') { show('card-done'); hide('card-android'); }
    });
  });
  setTimeout(function () { if (!offered) show('card-android-manual'); }, 1200);
})();
)JS";
}

}  // namespace tw::net::mobile_pwa
