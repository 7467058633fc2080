// Ed25519 by libsodium; nothing here computes a signature or a key of its own.
#include "cloud/ScriptSignature.h"

#include <sodium.h>

namespace {

static_assert(ScriptSignature::PublicKeyBytes == crypto_sign_PUBLICKEYBYTES);
static_assert(ScriptSignature::SecretKeyBytes == crypto_sign_SECRETKEYBYTES);
static_assert(ScriptSignature::SignatureBytes == crypto_sign_BYTES);

// libsodium picks its implementations and seeds its generator once, by whichever thread comes
// first; a start that fails is tried again next time.
void EnsureSodium() {
    static const bool ready = [] {
        if (sodium_init() < 0)
            throw VeloraError(QStringLiteral("libsodium cannot be initialised"));
        return true;
    }();
    (void)ready;
}

const unsigned char* Bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char* Bytes(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

namespace ScriptSignature {

KeyPair GenerateKeyPair() {
    EnsureSodium();
    KeyPair pair{QByteArray(PublicKeyBytes, Qt::Uninitialized),
                 QByteArray(SecretKeyBytes, Qt::Uninitialized)};
    if (crypto_sign_keypair(Bytes(pair.publicKey), Bytes(pair.secretKey)) != 0)
        throw VeloraError(QStringLiteral("cannot generate a key pair"));
    return pair;
}

QByteArray Sign(const QByteArray& message, const QByteArray& secretKey) {
    if (secretKey.size() != SecretKeyBytes)
        throw VeloraError(QStringLiteral("a secret key holds %1 bytes").arg(SecretKeyBytes));
    EnsureSodium();
    QByteArray signature(SignatureBytes, Qt::Uninitialized);
    if (crypto_sign_detached(Bytes(signature), nullptr, Bytes(message), quint64(message.size()),
                             Bytes(secretKey)) != 0)
        throw VeloraError(QStringLiteral("cannot sign"));
    return signature;
}

bool Verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey) {
    if (signature.size() != SignatureBytes || publicKey.size() != PublicKeyBytes)
        return false;
    EnsureSodium();
    return crypto_sign_verify_detached(Bytes(signature), Bytes(message), quint64(message.size()),
                                       Bytes(publicKey)) == 0;
}

std::optional<QByteArray> ParseBase64(const QByteArray& text, qsizetype bytes) {
    if (bytes <= 0)
        return std::nullopt;
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    EnsureSodium();
    // No characters to ignore: a blank or line break inside, a missing '=', bits left over in the
    // last character, or anything after the padding leaves input unread, which fails the parse.
    QByteArray raw(bytes, Qt::Uninitialized);
    size_t length = 0;
    if (sodium_base642bin(Bytes(raw), size_t(bytes), text.constData() + begin, size_t(end - begin), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size_t(bytes))
        return std::nullopt;
    return raw;
}

QByteArray ToText(const QByteArray& raw) {
    return raw.toBase64() + '\n';
}

} // namespace ScriptSignature
