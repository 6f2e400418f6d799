#include "shown_text.h"

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void appendEscaped(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

bool isControl(uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// The length of the valid UTF-8 sequence that starts at `at` (shortest form,
// no surrogates, at most U+10FFFF), or 0 when none starts there; `code` gets
// its code point.
std::size_t utf8Sequence(const std::string& text, std::size_t at, uint32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string shownWith(const std::string& text, const NameReading& reading) {
    std::string out;
    out.reserve(text.size());
    std::size_t plain = 0;  // where the bytes shown as they are begin
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80 && !isControl(byte) && byte != '\\') {
            ++i;
            continue;
        }
        out.append(text, plain, i - plain);
        if (byte >= 0x80) {
            const ShownCharacter character = reading.character(text, i);
            std::size_t length = character.length == 0 ? 1 : character.length;
            if (length > text.size() - i) length = text.size() - i;
            for (std::size_t k = 0; k < length; ++k) {
                if (character.control) {
                    appendEscaped(out, static_cast<unsigned char>(text[i + k]));
                } else {
                    out += text[i + k];
                }
            }
            i += length;
        } else if (isControl(byte)) {
            appendEscaped(out, byte);
            ++i;
        } else {
            // Only a backslash that would read as the start of \xHH is
            // escaped, so Windows paths stay readable. The bytes after a
            // character of its own start characters of their own, and ASCII
            // bytes are one character each.
            const bool misread = i + 3 < text.size() && text[i + 1] == 'x' && isHex(text[i + 2]) &&
                                 isHex(text[i + 3]);
            if (misread) {
                appendEscaped(out, byte);
            } else {
                out += '\\';
            }
            ++i;
        }
        plain = i;
    }
    out.append(text, plain, text.size() - plain);
    return out;
}

ShownCharacter Utf8Reading::character(const std::string& text, std::size_t at) const {
    uint32_t code = 0;
    const std::size_t length = utf8Sequence(text, at, code);
    if (length == 0) return {1, static_cast<unsigned char>(text[at]) <= 0x9F};
    return {length, isControl(code)};
}

ShownCharacter CodePageReading::character(const std::string& text, std::size_t at) const {
    uint32_t code = 0;
    if (leadByte(static_cast<unsigned char>(text[at]))) {
        if (at + 1 < text.size() && decode(text.data() + at, 2, code)) return {2, isControl(code)};
        return {1, true};  // the next byte is read on its own
    }
    if (decode(text.data() + at, 1, code)) return {1, isControl(code)};
    return {1, true};
}
