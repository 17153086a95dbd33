/*
 * Builds the fake service's HTTP answers and random values. A refusal is written as a one-member
 * object and goes through the same JSON builder as other bodies.
 */
#include "DeviceEnrollment/testing/fake_service_answers.h"

#include <openssl/rand.h>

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
    // The bytes are read as unsigned char because a signed char above 127 would give a negative
    // index into digits; 0xA7 becomes "a7".
    for (unsigned char byte : raw) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

} // namespace pallimer::testing
