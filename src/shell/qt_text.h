#pragma once
// The one conversion between the core's UTF-8 std::string and Qt's QString.
#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

#include "store/money.h"

namespace tw {

inline QString to_q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string from_q(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}
// The full-width space that separates the parts of a shown line.
inline const QString IDEO_SPACE = QStringLiteral("\u3000");

// An amount with thousands separators and no sign: "1,234".
inline QString thousands_q(int64_t v) {
    return to_q(format_thousands(v));
}
// An amount as shown on screen: "$1,234".
inline QString dollars_q(int64_t v) {
    return to_q(format_dollars(v));
}
// What a money figure shows when a read behind it failed: never $0.
inline const QString READ_FAILED_Q = QStringLiteral("讀取失敗");
// A money figure, or READ_FAILED_Q when it could not be read.
inline QString dollars_or_failed_q(int64_t v, bool read_ok) {
    return read_ok ? dollars_q(v) : READ_FAILED_Q;
}

}  // namespace tw
