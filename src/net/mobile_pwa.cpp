/*
 * Builds the icons, manifest, tags, scripts and pages of the installable web app and returns each
 * as a new value, without touching a request or a response. The pieces refer to one another by
 * path: the manifest, head tags, install page and service worker take icon addresses from
 * icon_route_path and the rest from shared constants, so a path must change there and not in one
 * piece alone. Longer texts come from portal_assets, with the constants and shop name added here.
 * Icons are redrawn from the source file on each call, and a drawn placeholder replaces one that
 * cannot be read.
 */
#include "net/mobile_pwa.h"

#include <spdlog/spdlog.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <stdexcept>

#include "net/portal_assets.h"
#include "platform/core/error_log.h"
#include "platform/core/text.h"
#include "store/config.h"

namespace tw::net::mobile_pwa {

namespace {

std::string esc(std::string_view s) {
    return text::html_escape(s);
}

// The length is passed along because a string_view need not end in a zero byte.
QColor qcolor(std::string_view hex) {
    return QColor(QString::fromUtf8(hex.data(), static_cast<qsizetype>(hex.size())));
}

// Throws when encoding fails. Inside icon_png's try block that leads to the placeholder; for the
// placeholder itself it reaches the caller.
std::string png_bytes(const QImage& img) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG")) throw std::runtime_error("PNG encode failed");
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Needs no file. The circle is centred, as 0.22 + 0.56 + 0.22 makes the full width, and it stays
// inside the middle 80 %, so the same drawing serves the maskable form.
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

// Every phone asks for the icons, signed in or not: a failure is written
// once, and again when the source or the reason changes.
constexpr std::string_view ICON_LOG = "pwa_icon";

// The source file as it stands (name, size, time) and why it failed.
std::string source_state(const std::optional<std::filesystem::path>& path, std::string_view why) {
    std::string s(why);
    if (!path) return s;
    // The error_code overloads keep a vanished file from throwing here: this runs inside
    // icon_png's catch block, where an exception would skip the placeholder. A value that cannot
    // be read is left out of the text.
    std::error_code ec;
    s += '\n' + path->string();
    const auto bytes = std::filesystem::file_size(*path, ec);
    if (!ec) s += '\n' + std::to_string(bytes);
    const auto written = std::filesystem::last_write_time(*path, ec);
    if (!ec) s += '\n' + std::to_string(written.time_since_epoch().count());
    return s;
}

// A reader is used instead of loading a QImage directly because it can say why it failed, and that
// reason goes into the log text.
QImage read_source(const std::filesystem::path& path) {
    QImageReader reader(QString::fromStdString(path.string()));
    QImage src = reader.read();
    if (src.isNull()) throw std::runtime_error(reader.errorString().toStdString());
    // Keeps the alpha channel, so transparent parts let icon_png's white canvas show through.
    return src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

bool is_icon_size(int size) {
    return std::find(ICON_SIZES.begin(), ICON_SIZES.end(), size) != ICON_SIZES.end();
}

// For example, 512 with maskable gives "/icon-512-maskable.png".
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
    // The plain entries carry no purpose, which the manifest standard reads as "any"; this fourth
    // entry is the padded form for launchers that crop icons to a shape.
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
    // The replace handler turns invalid UTF-8 in the shop name into U+FFFD; the default handler
    // would throw.
    return manifest(shop_name).dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::filesystem::path> source_icon() {
    std::error_code ec;
    for (const auto& p : {config::ICON_FILE(), config::LOGO_FILE()})
        if (std::filesystem::is_regular_file(p, ec)) return p;
    return std::nullopt;
}

// The size must be positive: a null image cannot be encoded, not even as the placeholder. A given
// source that fails to load leads to the placeholder, without a try at source_icon.
std::string icon_png(int size, bool maskable, const std::optional<std::filesystem::path>& source) {
    QImage canvas(size, size, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    const auto path = source ? source : source_icon();
    try {
        if (!path) throw std::runtime_error("找不到 icon.ico 或 logo.png");
        const QImage src = read_source(*path);
        // Multiplies first, since 80 / 100 alone is 0 in integers. A maskable 512 gives 409 and an
        // offset of 51, leaving 52 pixels on the far side. The source is stretched to a square
        // whatever its proportions.
        const int inner = maskable ? size * 80 / 100 : size;
        const QImage scaled = src.scaled(inner, inner, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int off = (size - inner) / 2;
        QPainter p(&canvas);
        p.drawImage(off, off, scaled);
        p.end();
        std::string png = png_bytes(canvas);
        // Reached only once the PNG is encoded, so a source that loads but fails later does not
        // count as recovered.
        platform::log_recovered(ICON_LOG);
        return png;
    } catch (const std::exception& e) {
        if (platform::log_due(ICON_LOG, source_state(path, e.what())))
            spdlog::warn("產生 PWA 圖示失敗,改用替代圖: {}", e.what());
    }
    return png_bytes(placeholder(size));
}

// The constants go in unescaped, so they must stay free of quotes and markup.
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

// A worker script at the root gets the whole site as its default scope. The empty catch lets the
// page carry on when registration is refused.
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
    // The manifest path anywhere in the page marks it as tagged, so a second pass changes nothing.
    // A page without a lower-case "</head>" also comes back unchanged.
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
    return std::string(portal_assets::file("html/offline.html"));
}

std::string service_worker_js() {
    // The install page's scripts too: its cached copy must still work offline.
    const nlohmann::json shell = {std::string(INSTALL_PATH), icon_route_path(180),
                                  icon_route_path(192),      icon_route_path(512),
                                  std::string(SCRIPT_PATH),  std::string(INSTALL_SCRIPT_PATH)};
    // Dumping the page as a JSON string escapes its quotes and line breaks, which makes it a valid
    // script literal.
    const std::string offline = nlohmann::json(offline_html()).dump(-1, ' ', false);
    std::string js;
    // The constants precede the asset script because a const cannot be read before its declaration
    // has run.
    js += "const CACHE = " + nlohmann::json(std::string(CACHE_NAME)).dump() + ";\n";
    js += "const SHELL = " + shell.dump() + ";\n";
    js += "const OFFLINE = " + offline + ";\n";
    js += portal_assets::file("js/service_worker.js");
    return js;
}

// The shop name is free text and is escaped here, while the head value is markup and must stay as
// it is.
std::string install_page_html(std::string_view shop_name) {
    return portal_assets::fill(portal_assets::file("html/install.html"),
                               {{"app_name", std::string(APP_NAME)},
                                {"head", head_tags()},
                                {"icon", icon_route_path(192)},
                                {"shop", esc(text::trim(shop_name))},
                                {"script", std::string(INSTALL_SCRIPT_PATH)}});
}

std::string install_script() {
    return std::string(portal_assets::file("js/install.js"));
}

}  // namespace tw::net::mobile_pwa
