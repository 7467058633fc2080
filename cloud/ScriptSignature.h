// Detached Ed25519 signatures over the update script's exact bytes, by libsodium. The distributor
// signs with a secret key; the program checks with the public key of its `scriptkey` setting.
// Text forms (keys, signature files) are standard Base64 in one line.
#pragma once

#include "platform/VeloraError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A signature check that did not pass; the message says which check, as the activity log shows it.
class ScriptSignatureError : public VeloraError {
public:
    using VeloraError::VeloraError;
};

namespace ScriptSignature {

constexpr qsizetype PublicKeyBytes = 32;
constexpr qsizetype SecretKeyBytes = 64; // libsodium's form: seed followed by the public key
constexpr qsizetype SignatureBytes = 64;
// A .sig file longer than this is refused before it is read whole.
constexpr qint64 MaxSignatureFileBytes = 1024;

struct KeyPair {
    QByteArray publicKey; // raw bytes
    QByteArray secretKey; // raw bytes
};

KeyPair GenerateKeyPair();

// The raw signature of `message`; `secretKey` must hold SecretKeyBytes.
QByteArray Sign(const QByteArray& message, const QByteArray& secretKey);

// True only when `signature` (raw) was made over exactly `message` by the key's owner.
bool Verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

// One line of Base64 (surrounding blanks and line ends allowed) holding exactly `bytes` bytes;
// nullopt otherwise. Reads public keys, secret keys and signature files alike.
std::optional<QByteArray> ParseBase64(const QByteArray& text, qsizetype bytes);

// Base64 of `raw` followed by LF: the form of key and signature files.
QByteArray ToText(const QByteArray& raw);

} // namespace ScriptSignature
