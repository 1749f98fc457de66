/*
 * Plain functions over byte strings that build new results and share no state, so they can be
 * called in any order. utf8_prefix and utf8_length look only at bit patterns and don't check the
 * form of the text, which is utf8_valid's work. base64url_encode reworks the output of
 * base64_encode, and OpenSSL does the Base64 conversion itself.
 */
#include "platform/core/text.h"

#include <openssl/evp.h>

#include <cctype>

namespace tw::text {

std::string utf8_prefix(std::string_view s, size_t n) {
    size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells the length of the sequence; a stray byte counts as one. For "aé漢"
        // and n = 2 this adds 1 + 2 and keeps 3 bytes.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        i += len;
        ++count;
    }
    // A sequence cut short at the end can carry i past the text.
    return std::string(s.substr(0, std::min(i, s.size())));
}

size_t utf8_length(std::string_view s) {
    size_t count = 0;
    // Continuation bytes look like 10xxxxxx, so counting the others counts the code points.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

bool utf8_valid(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c >> 5) == 0x6) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        // Must come before the loop, which would otherwise read past the end.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E6 BC A2 goes 0x6, 0x1BC, 0x6F22.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses values written longer than needed (C0 AF would be a second spelling of "/"),
        // values above the Unicode range, and surrogates.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string trim(std::string_view s) {
    // The text kept is [b, e); for nothing but blanks the ends meet and the result is empty.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string collapse_ws(std::string_view s) {
    std::string out;
    bool in_ws = false;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            in_ws = true;
            continue;
        }
        // The blank is written only when another character follows, so blanks at both ends vanish
        // too: "  a  b " becomes "a b".
        if (in_ws && !out.empty()) out.push_back(' ');
        in_ws = false;
        out.push_back(c);
    }
    return out;
}

// Empty fields are kept: "a,,b" gives three parts, a closing separator adds an empty one, and an
// empty text gives one empty part.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr stops at the end of s, so a shorter s just compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string base64_encode(std::string_view bytes) {
    // Four characters for each three bytes begun: 1 byte gives 4, 4 bytes give 8. EVP_EncodeBlock
    // also writes a NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// The single byte "M" becomes "TQ==" and then "TQ". base64_decode doesn't take this form: it wants
// the padding and the standard alphabet.
std::string base64url_encode(std::string_view bytes) {
    std::string s = base64_encode(bytes);
    for (char& c : s) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string in;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) in.push_back(c);
    if (in.size() % 4 != 0) return std::nullopt;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        // "=" is accepted only in the last two places.
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' ||
                  (c == '=' && i + 2 >= in.size());
        if (!ok) return std::nullopt;
    }
    if (in.empty()) return std::string();
    std::string out(3 * in.size() / 4, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    if (n < 0) return std::nullopt;
    size_t pad = 0;
    if (in.size() >= 1 && in[in.size() - 1] == '=') ++pad;
    if (in.size() >= 2 && in[in.size() - 2] == '=') ++pad;
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" gives 3, less 2 for the padding leaves
    // 1.
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string hex_encode(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that the shift gives an index from 0 to 15 for bytes above 0x7F as well.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    // A single pass over the input, so the "&" of an entity just written is not escaped again.
    // Bytes of longer UTF-8 sequences match no case and pass unchanged.
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace tw::text
