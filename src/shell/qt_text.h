#pragma once
// The one conversion between the core's UTF-8 std::string and Qt's QString.
#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace tw {

inline QString to_q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string from_q(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace tw
