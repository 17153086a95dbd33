#pragma once
// SHA-256 over OpenSSL, in one call or fed in pieces (files are hashed a buffer at a time).
#include <array>
#include <cstdint>
#include <memory>

#include <QByteArray>
#include <QByteArrayView>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace platform {

class Sha256 {
public:
    static constexpr int digestSize = 32;

    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void update(QByteArrayView bytes);
    // The 32-byte digest; the hasher is spent afterwards.
    QByteArray finish();

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context_;
};

QByteArray sha256(QByteArrayView bytes);

} // namespace platform
