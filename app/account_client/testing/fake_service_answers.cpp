/*
 * Builds the JSON answers of the fake account service and does the encoding, hashing and form
 * parsing its login steps rely on. The functions share no state; the refusals and form parsing are
 * layered, detail on json and formFields on percentDecoded. Parsing is all or nothing: one bad
 * escape or one piece without "=" refuses the whole text.
 */
#include "app/account_client/testing/fake_service_answers.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "document/json_writer.h"

namespace pallimer::testing {

using platform::testing::LoopbackResponse;

LoopbackResponse json(int status, std::string body) {
    LoopbackResponse response = LoopbackResponse::withStatus(status, std::move(body));
    response.contentType = "application/json";
    return response;
}

LoopbackResponse detail(int status, std::string_view text) {
    return json(status, document::JSONWriter().beginObject().key("detail").string(text).endObject().text());
}

std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), int(bytes));
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : raw) {
        // High half first, so the byte 0xAF becomes "af".
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::string base64Url(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. For a 32-byte digest that is 4 * 11 + 1 = 45; 44 are written, and
    // dropping one "=" leaves 43.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                        reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(written));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char &c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

std::string sha256(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow the "%", so "%4" at the end of the text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const std::string hex(text.substr(i + 1, 2));
        // Checked first because std::stoi would also take a sign or leading white space, and
        // throws when it finds no digits.
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
        out += char(std::stoi(hex, nullptr, 16));
        i += 2;
    }
    return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> formFields(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    // With "<=" a trailing "&" still yields an empty last piece, so "a=1&" is refused, as is an
    // empty text. "a=1" ends the loop, since start becomes 4 and the size is 3.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        // The first "=" splits the piece, so "a=b=c" is the name "a" with the value "b=c".
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        auto name = percentDecoded(piece.substr(0, equals));
        auto value = percentDecoded(piece.substr(equals + 1));
        if (!name || !value) return std::nullopt;
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

} // namespace pallimer::testing
