// The digests and signatures on CNG (bcrypt). CNG speaks raw key blobs and raw r||s signatures; the ASN.1
// forms the rest of the program exchanges (PKCS #8 private keys in PEM, SubjectPublicKeyInfo, DER
// signatures, as the openssl tool writes them) are read and written here.
#include "framework/crypto.h"

#include "framework/exceptions.h"
#include "framework/win32/win32_support.h"

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace pc {
namespace {

bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

// A CNG object handle of one kind, destroyed with its owner.
template <class Handle, NTSTATUS(WINAPI* Destroy)(Handle)> class CngHandle {
public:
    CngHandle() = default;
    CngHandle(const CngHandle&) = delete;
    CngHandle& operator=(const CngHandle&) = delete;
    ~CngHandle() {
        if (handle_ != nullptr)
            Destroy(handle_);
    }
    Handle* Out() { return &handle_; }
    void Reset() {
        if (handle_ != nullptr)
            Destroy(handle_);
        handle_ = nullptr;
    }
    Handle Get() const { return handle_; }

private:
    Handle handle_ = nullptr;
};

NTSTATUS WINAPI CloseAlgorithm(BCRYPT_ALG_HANDLE algorithm) {
    return ::BCryptCloseAlgorithmProvider(algorithm, 0);
}
using Algorithm = CngHandle<BCRYPT_ALG_HANDLE, &CloseAlgorithm>;
using KeyHandle = CngHandle<BCRYPT_KEY_HANDLE, &::BCryptDestroyKey>;
using HashHandle = CngHandle<BCRYPT_HASH_HANDLE, &::BCryptDestroyHash>;

constexpr std::size_t kCoordinate = 32; // bytes of a P-256 coordinate, scalar or signature half

std::string Sha256Of(const std::string& data) {
    Algorithm algorithm;
    std::array<unsigned char, 32> digest{};
    if (!Succeeded(::BCryptOpenAlgorithmProvider(algorithm.Out(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !Succeeded(::BCryptHash(algorithm.Get(), nullptr, 0,
                                reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                static_cast<ULONG>(data.size()), digest.data(), digest.size())))
        throw EOutOfResources("Cannot set up SHA-256");
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// --- DER, as much of it as P-256 keys and signatures need -------------------------------------------

// Reads one element: tag, definite length in minimal form, contents. False on anything malformed.
bool ReadElement(std::string_view& in, unsigned char tag, std::string_view& contents) {
    if (in.size() < 2 || static_cast<unsigned char>(in[0]) != tag)
        return false;
    std::size_t length = static_cast<unsigned char>(in[1]);
    std::size_t header = 2;
    if (length == 0x81) {
        if (in.size() < 3 || static_cast<unsigned char>(in[2]) < 0x80)
            return false;
        length = static_cast<unsigned char>(in[2]);
        header = 3;
    } else if (length == 0x82) {
        if (in.size() < 4 || static_cast<unsigned char>(in[2]) == 0)
            return false;
        length = (std::size_t{static_cast<unsigned char>(in[2])} << 8) | static_cast<unsigned char>(in[3]);
        if (length < 0x100)
            return false;
        header = 4;
    } else if (length > 0x7F) {
        return false;
    }
    if (in.size() - header < length)
        return false;
    contents = in.substr(header, length);
    in.remove_prefix(header + length);
    return true;
}

std::string Element(unsigned char tag, const std::string& contents) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t n = contents.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += '\x81';
        out += static_cast<char>(n);
    } else {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    }
    return out + contents;
}

// id-ecPublicKey and prime256v1, as the algorithm identifier of every key here.
const std::string kAlgorithmId =
    std::string("\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 21);

struct TPublicPoint {
    std::string x, y;
};

// The uncompressed point of a BIT STRING's contents: no unused bits, 0x04, X, Y.
std::optional<TPublicPoint> ReadPoint(std::string_view bits) {
    if (bits.size() != 2 + 2 * kCoordinate || bits[0] != '\0' || bits[1] != '\x04')
        return std::nullopt;
    return TPublicPoint{std::string(bits.substr(2, kCoordinate)), std::string(bits.substr(2 + kCoordinate))};
}

std::optional<TPublicPoint> ReadPointOnCurve(std::string_view bits);

std::optional<TPublicPoint> ReadSubjectPublicKeyInfo(const std::string& der) {
    std::string_view in(der);
    std::string_view info, algorithm, bits;
    if (!ReadElement(in, 0x30, info) || !in.empty())
        return std::nullopt;
    const std::string_view whole = info;
    if (!ReadElement(info, 0x30, algorithm) ||
        whole.substr(0, kAlgorithmId.size()) != std::string_view(kAlgorithmId) ||
        !ReadElement(info, 0x03, bits) || !info.empty())
        return std::nullopt;
    return ReadPointOnCurve(bits);
}

std::string SubjectPublicKeyInfo(const TPublicPoint& point) {
    return Element(0x30, kAlgorithmId + Element(0x03, std::string("\0\x04", 2) + point.x + point.y));
}

struct TPrivateKey {
    std::string d;
    TPublicPoint point;
};

// A PKCS #8 PrivateKeyInfo holding a SEC 1 ECPrivateKey with its public key.
std::optional<TPrivateKey> ReadPrivateKeyInfo(const std::string& der) {
    std::string_view in(der);
    std::string_view info, version, algorithm, wrapped;
    if (!ReadElement(in, 0x30, info) || !in.empty())
        return std::nullopt;
    if (!ReadElement(info, 0x02, version) || version != std::string_view("\0", 1))
        return std::nullopt;
    if (info.substr(0, kAlgorithmId.size()) != std::string_view(kAlgorithmId) ||
        !ReadElement(info, 0x30, algorithm) || !ReadElement(info, 0x04, wrapped))
        return std::nullopt;
    std::string_view ec, ecVersion, scalar, field, bits;
    if (!ReadElement(wrapped, 0x30, ec) || !wrapped.empty() || !ReadElement(ec, 0x02, ecVersion) ||
        ecVersion != std::string_view("\x01", 1) || !ReadElement(ec, 0x04, scalar) ||
        scalar.size() != kCoordinate)
        return std::nullopt;
    TPrivateKey key;
    key.d = std::string(scalar);
    std::optional<TPublicPoint> point;
    while (!ec.empty()) {
        const auto tag = static_cast<unsigned char>(ec[0]);
        if (!ReadElement(ec, tag, field))
            return std::nullopt;
        if (tag == 0xA0 && field != std::string_view(kAlgorithmId).substr(kAlgorithmId.size() - 10))
            return std::nullopt; // parameters naming another curve
        if (tag == 0xA1) {
            std::string_view inner = field;
            if (!ReadElement(inner, 0x03, bits) || !inner.empty())
                return std::nullopt;
            point = ReadPoint(bits);
        }
    }
    if (!point)
        return std::nullopt; // a key without its public half is not one this program makes or takes
    key.point = *point;
    return key;
}

std::string PrivateKeyInfo(const TPrivateKey& key) {
    const std::string ec =
        Element(0x30, std::string("\x02\x01\x01", 3) + Element(0x04, key.d) +
                          Element(0xA1, Element(0x03, std::string("\0\x04", 2) + key.point.x + key.point.y)));
    return Element(0x30, std::string("\x02\x01\x00", 3) + kAlgorithmId + Element(0x04, ec));
}

// An INTEGER's contents as a 32-byte unsigned big-endian number; false when it is not a minimal,
// positive encoding that fits.
bool ReadScalar(std::string_view contents, std::string& out) {
    if (contents.empty() || (static_cast<unsigned char>(contents[0]) & 0x80))
        return false;
    if (contents.size() > 1 && contents[0] == '\0' && !(static_cast<unsigned char>(contents[1]) & 0x80))
        return false;
    while (!contents.empty() && contents[0] == '\0')
        contents.remove_prefix(1);
    if (contents.size() > kCoordinate)
        return false;
    out = std::string(kCoordinate - contents.size(), '\0') + std::string(contents);
    return true;
}

std::string IntegerOf(std::string_view scalar) {
    while (scalar.size() > 1 && scalar[0] == '\0')
        scalar.remove_prefix(1);
    std::string contents(scalar);
    if (static_cast<unsigned char>(contents[0]) & 0x80)
        contents.insert(contents.begin(), '\0');
    return Element(0x02, contents);
}

// --- The curve ------------------------------------------------------------------------------------
// Whether a point lies on P-256 is checked here: not every CNG checks it on import, and a key that is no
// point of the curve must verify nothing, as with the Linux edition.

using TNumber = std::array<std::uint32_t, 8>; // little-endian 32-bit limbs

TNumber NumberOf(std::string_view bigEndian) {
    TNumber n{};
    for (std::size_t i = 0; i < 32; ++i)
        n[(31 - i) / 4] |= std::uint32_t{static_cast<unsigned char>(bigEndian[i])} << (8 * ((31 - i) % 4));
    return n;
}

constexpr TNumber kPrime = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
                            0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF};
constexpr TNumber kB = {0x27D2604B, 0x3BCE3C3E, 0xCC53B0F6, 0x651D06B0,
                        0x769886BC, 0xB3EBBD55, 0xAA3A93E7, 0x5AC635D8};

bool Below(const TNumber& a, const TNumber& b) {
    for (std::size_t i = 8; i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

// (a + b) mod p for a, b below p.
TNumber AddMod(const TNumber& a, const TNumber& b) {
    TNumber sum{};
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        carry += std::uint64_t{a[i]} + b[i];
        sum[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    if (carry != 0 || !Below(sum, kPrime)) {
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const std::int64_t d = std::int64_t{sum[i]} - kPrime[i] + borrow;
            sum[i] = static_cast<std::uint32_t>(d);
            borrow = d < 0 ? -1 : 0;
        }
    }
    return sum;
}

// (a - b) mod p for a, b below p.
TNumber SubMod(const TNumber& a, const TNumber& b) {
    TNumber negated{};
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < 8; ++i) { // p - b
        const std::int64_t d = std::int64_t{kPrime[i]} - b[i] + borrow;
        negated[i] = static_cast<std::uint32_t>(d);
        borrow = d < 0 ? -1 : 0;
    }
    return Below(negated, kPrime) ? AddMod(a, negated) : a; // b == 0 leaves a
}

// (a * b) mod p by doubling and adding, bit by bit from the top.
TNumber MulMod(const TNumber& a, const TNumber& b) {
    TNumber result{};
    for (std::size_t bit = 256; bit-- > 0;) {
        result = AddMod(result, result);
        if ((b[bit / 32] >> (bit % 32)) & 1)
            result = AddMod(result, a);
    }
    return result;
}

// y^2 = x^3 - 3x + b (mod p), both coordinates below p.
bool IsOnCurve(const TPublicPoint& point) {
    const TNumber x = NumberOf(point.x);
    const TNumber y = NumberOf(point.y);
    if (!Below(x, kPrime) || !Below(y, kPrime))
        return false;
    const TNumber threeX = AddMod(AddMod(x, x), x);
    const TNumber right = AddMod(SubMod(MulMod(MulMod(x, x), x), threeX), kB);
    return MulMod(y, y) == right;
}

std::optional<TPublicPoint> ReadPointOnCurve(std::string_view bits) {
    auto point = ReadPoint(bits);
    if (point && !IsOnCurve(*point))
        return std::nullopt;
    return point;
}

// --- PEM ------------------------------------------------------------------------------------------

constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";
constexpr std::string_view kPublicPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPublicPemEnd = "-----END PUBLIC KEY-----";

// The DER between the first `begin` line and the `end` line after it.
std::optional<std::string> PemBody(const std::string& pem, std::string_view beginLine = kPemBegin,
                                   std::string_view endLine = kPemEnd) {
    const std::size_t begin = pem.find(beginLine);
    if (begin == std::string::npos)
        return std::nullopt;
    const std::size_t end = pem.find(endLine, begin);
    if (end == std::string::npos)
        return std::nullopt;
    std::string text;
    for (std::size_t i = begin + beginLine.size(); i < end; ++i)
        if (pem[i] != '\n' && pem[i] != '\r' && pem[i] != ' ' && pem[i] != '\t')
            text += pem[i];
    std::string der;
    if (!Base64Decode(text, der))
        return std::nullopt;
    return der;
}

std::string Pem(const std::string& der) {
    const std::string text = Base64Encode(der);
    std::string pem = std::string(kPemBegin) + "\n";
    for (std::size_t i = 0; i < text.size(); i += 64)
        pem += text.substr(i, 64) + "\n";
    return pem + std::string(kPemEnd) + "\n";
}

TPrivateKey ReadPrivateKey(const std::string& pem) {
    const auto der = PemBody(pem);
    const auto key = der ? ReadPrivateKeyInfo(*der) : std::nullopt;
    if (!key)
        throw ECryptoError("The key is not an ECDSA P-256 private key in PEM");
    return *key;
}

// --- CNG keys -------------------------------------------------------------------------------------

std::vector<UCHAR> Blob(ULONG magic, const TPublicPoint& point, const std::string* d) {
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB));
    BCRYPT_ECCKEY_BLOB header{magic, static_cast<ULONG>(kCoordinate)};
    std::memcpy(blob.data(), &header, sizeof header);
    for (const std::string* part : {&point.x, &point.y, d})
        if (part != nullptr)
            blob.insert(blob.end(), part->begin(), part->end());
    return blob;
}

bool ImportKey(Algorithm& algorithm, KeyHandle& key, LPCWSTR type, std::vector<UCHAR> blob) {
    return Succeeded(
               ::BCryptOpenAlgorithmProvider(algorithm.Out(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) &&
           Succeeded(::BCryptImportKeyPair(algorithm.Get(), nullptr, type, key.Out(), blob.data(),
                                           static_cast<ULONG>(blob.size()), 0));
}

} // namespace

struct TSha256::State {
    Algorithm algorithm;
    HashHandle hash;
};

TSha256::TSha256() : state_(std::make_unique<State>()) {
    if (!Succeeded(
            ::BCryptOpenAlgorithmProvider(state_->algorithm.Out(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        throw EOutOfResources("Cannot set up SHA-256");
    Reset();
}

TSha256::~TSha256() = default;

void TSha256::Reset() {
    state_->hash.Reset();
    if (!Succeeded(
            ::BCryptCreateHash(state_->algorithm.Get(), state_->hash.Out(), nullptr, 0, nullptr, 0, 0)))
        throw EOutOfResources("Cannot set up SHA-256");
}

void TSha256::Update(const void* data, std::size_t size) {
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        const auto piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        ::BCryptHashData(state_->hash.Get(), bytes, piece, 0);
        bytes += piece;
        size -= piece;
    }
}

std::string TSha256::HexDigest() {
    std::array<unsigned char, 32> digest{};
    ::BCryptFinishHash(state_->hash.Get(), digest.data(), digest.size(), 0);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const unsigned char b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    Reset();
    return text;
}

std::string NewSigningKeyPem() {
    Algorithm algorithm;
    KeyHandle key;
    if (!Succeeded(::BCryptOpenAlgorithmProvider(algorithm.Out(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) ||
        !Succeeded(::BCryptGenerateKeyPair(algorithm.Get(), key.Out(), 256, 0)) ||
        !Succeeded(::BCryptFinalizeKeyPair(key.Get(), 0)))
        throw ECryptoError("Cannot make a P-256 key");
    ULONG size = 0;
    if (!Succeeded(::BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, nullptr, 0, &size, 0)))
        throw ECryptoError("Cannot write the key as PEM");
    std::vector<UCHAR> blob(size);
    if (!Succeeded(
            ::BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), size, &size, 0)) ||
        size != sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinate)
        throw ECryptoError("Cannot write the key as PEM");
    const auto* parts = reinterpret_cast<const char*>(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB));
    TPrivateKey made;
    made.point.x.assign(parts, kCoordinate);
    made.point.y.assign(parts + kCoordinate, kCoordinate);
    made.d.assign(parts + 2 * kCoordinate, kCoordinate);
    return Pem(PrivateKeyInfo(made));
}

std::string PublicKeyOfSigningKey(const std::string& privateKeyPem) {
    return SubjectPublicKeyInfo(ReadPrivateKey(privateKeyPem).point);
}

std::string PublicKeyOfPem(const std::string& pem) {
    if (pem.find(kPublicPemBegin) == std::string::npos)
        return PublicKeyOfSigningKey(pem);
    const auto der = PemBody(pem, kPublicPemBegin, kPublicPemEnd);
    const auto point = der ? ReadSubjectPublicKeyInfo(*der) : std::nullopt;
    if (!point)
        throw ECryptoError("The key is not an ECDSA P-256 key in PEM");
    return SubjectPublicKeyInfo(*point);
}

std::string SignData(const std::string& privateKeyPem, const std::string& data) {
    const TPrivateKey key = ReadPrivateKey(privateKeyPem);
    Algorithm algorithm;
    KeyHandle handle;
    if (!ImportKey(algorithm, handle, BCRYPT_ECCPRIVATE_BLOB,
                   Blob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, key.point, &key.d)))
        throw ECryptoError("Cannot sign");
    std::string digest = Sha256Of(data);
    std::array<UCHAR, 2 * kCoordinate> raw{};
    ULONG length = 0;
    if (!Succeeded(::BCryptSignHash(handle.Get(), nullptr, reinterpret_cast<PUCHAR>(digest.data()),
                                    static_cast<ULONG>(digest.size()), raw.data(), raw.size(), &length, 0)) ||
        length != raw.size())
        throw ECryptoError("Cannot sign");
    const std::string_view r(reinterpret_cast<const char*>(raw.data()), kCoordinate);
    const std::string_view s(reinterpret_cast<const char*>(raw.data()) + kCoordinate, kCoordinate);
    return Element(0x30, IntegerOf(r) + IntegerOf(s));
}

bool IsVerifyingKey(const std::string& publicKeyDer) {
    const auto point = ReadSubjectPublicKeyInfo(publicKeyDer);
    if (!point)
        return false;
    // Imported once, as the signature check will import it.
    Algorithm algorithm;
    KeyHandle key;
    return ImportKey(algorithm, key, BCRYPT_ECCPUBLIC_BLOB,
                     Blob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, *point, nullptr));
}

bool VerifySignature(const std::string& publicKeyDer, const std::string& data, const std::string& signature) {
    const auto point = ReadSubjectPublicKeyInfo(publicKeyDer);
    if (!point)
        return false;
    std::string_view in(signature);
    std::string_view sequence, rPart, sPart;
    std::string r, s;
    if (!ReadElement(in, 0x30, sequence) || !in.empty() || !ReadElement(sequence, 0x02, rPart) ||
        !ReadElement(sequence, 0x02, sPart) || !sequence.empty() || !ReadScalar(rPart, r) ||
        !ReadScalar(sPart, s))
        return false;
    Algorithm algorithm;
    KeyHandle key;
    if (!ImportKey(algorithm, key, BCRYPT_ECCPUBLIC_BLOB,
                   Blob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, *point, nullptr)))
        return false;
    std::string digest = Sha256Of(data);
    std::string raw = r + s;
    return Succeeded(::BCryptVerifySignature(
        key.Get(), nullptr, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
        reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(raw.size()), 0));
}

} // namespace pc
