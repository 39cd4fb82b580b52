/*
 * Loads a DLL only when three checks pass: its Authenticode signature passes Windows' trust check,
 * its signer's signature covers the digest of the signed content, and its signer certificate is
 * byte for byte the one that signed the running program. The program's own signature is read
 * first. The file is then trust-checked through its open handle, and only after that is its
 * embedded PKCS#7 message read and checked directly. Stores, messages and certificates are held in
 * CUniqueHandle wrappers whose traits name the release call for each.
 */
#include "SignedLibrary.h"

#include "DebugOutput.h"
#include "Handles.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <cstring>
#include <vector>

namespace qel {

namespace {

// Traits give CUniqueHandle the empty value and the release call for each CryptoAPI handle type.
struct CertStoreTraits {
    using Type = HCERTSTORE;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { CertCloseStore(h, 0); }
};

struct CryptMessageTraits {
    using Type = HCRYPTMSG;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { CryptMsgClose(h); }
};

struct CertificateTraits {
    using Type = PCCERT_CONTEXT;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { CertFreeCertificateContext(h); }
};

using CCertStore = CUniqueHandle<CertStoreTraits>;
using CCryptMessage = CUniqueHandle<CryptMessageTraits>;
using CCertificate = CUniqueHandle<CertificateTraits>;

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The digest algorithms an Authenticode signature is made with, by OID, as CNG names them.
struct DigestAlgorithm {
    const char* oid;
    const wchar_t* name;
};
// Only these four digest algorithms are accepted; a signer that uses any other fails
// SignatureCoversContent.
const DigestAlgorithm kDigestAlgorithms[] = {
    {szOID_OIWSEC_sha1, L"SHA1"},
    {szOID_NIST_sha256, L"SHA256"},
    {szOID_NIST_sha384, L"SHA384"},
    {szOID_NIST_sha512, L"SHA512"},
};

// The Authenticode signature embedded in a file: its message and the certificates it carries.
struct EmbeddedSignature {
    // certificates and message come from CryptQueryObject. signer is the certificate in that store
    // that matches the message's signer info.
    CCertStore certificates;
    CCryptMessage message;
    CCertificate signer;
};

std::vector<BYTE> MessageParameter(HCRYPTMSG message, DWORD parameter)
{
    // Uses the two-call pattern: the first call asks for the size, the second fills the buffer,
    // and the size it reports trims the vector. Any failure answers an empty vector, which callers
    // treat as a missing parameter.
    DWORD size = 0;
    if (!CryptMsgGetParam(message, parameter, 0, nullptr, &size))
        return std::vector<BYTE>();
    std::vector<BYTE> value(size);
    if (!CryptMsgGetParam(message, parameter, 0, value.data(), &size))
        return std::vector<BYTE>();
    value.resize(size);
    return value;
}

// False when the file carries no signature that can be read (the reason for that is the trust
// check's, which runs first).
bool ReadEmbeddedSignature(const std::wstring& path, EmbeddedSignature& signature)
{
    // Accepts only a PKCS#7 signature embedded in a binary file, and hands out its certificate
    // store and message.
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, signature.certificates.Put(),
                          signature.message.Put(), nullptr))
        return false;
    // The signer's CERT_INFO (issuer and serial number) picks out, with CERT_FIND_SUBJECT_CERT,
    // the certificate of the store that made the signature.
    const std::vector<BYTE> signerId = MessageParameter(signature.message.Get(), CMSG_SIGNER_CERT_INFO_PARAM);
    if (signerId.empty())
        return false;
    signature.signer.Reset(CertFindCertificateInStore(signature.certificates.Get(), kEncoding, 0, CERT_FIND_SUBJECT_CERT,
                                                      signerId.data(), nullptr));
    return signature.signer.IsValid();
}

std::wstring ProgramPath()
{
    // GetModuleFileNameW fills the whole buffer when the path is cut, so the buffer doubles from
    // MAX_PATH (260, 520, 1040, …). The answer is empty once a buffer of at least 32768 characters
    // is still too small.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size())
            return std::wstring(path.data(), length);
        if (path.size() >= 32768)
            return std::wstring();
        path.resize(path.size() * 2);
    }
}

// Windows' own verdict on the file: the file's hash is the one signed, the signature verifies and
// the certificate is one the system accepts for code. No user interface, no network.
LONG VerifyTrust(HANDLE file, const std::wstring& path)
{
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    fileInfo.hFile = file;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    // There is no interface and no revocation check, and URLs come from the cache only. The open
    // handle is passed along with the path.
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window means no interactive user.
    const HWND noUser = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG result = WinVerifyTrust(noUser, &action, &data);
    // The second call, with WTD_STATEACTION_CLOSE, frees the state that the verify call left in
    // data; the first call's result is the answer.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(noUser, &action, &data);
    return result;
}

// Where the value of a DER-encoded SEQUENCE starts, after its tag and length; 0 when the bytes
// are not one whole SEQUENCE.
size_t SequenceValueOffset(const std::vector<BYTE>& der)
{
    // 0x30 is the DER tag of a SEQUENCE. Worked example: the bytes 30 82 01 2C use the long form
    // with two length bytes, so length is 0x012C = 300, offset is 4, and the vector must be
    // exactly 304 bytes.
    if (der.size() < 2 || der[0] != 0x30)
        return 0;
    size_t length = der[1];
    size_t offset = 2;
    if (length >= 0x80) {
        const size_t lengthBytes = length & 0x7F;
        // The indefinite form (no length bytes) is refused, as are more than four length bytes and
        // a header longer than the data.
        if (lengthBytes == 0 || lengthBytes > 4 || der.size() < 2 + lengthBytes)
            return 0;
        length = 0;
        for (size_t i = 0; i < lengthBytes; ++i)
            length = (length << 8) | der[2 + i];
        offset += lengthBytes;
    }
    // Trailing bytes and a short body both give 0. A real offset is never 0, because the header
    // takes at least two bytes.
    return offset + length == der.size() ? offset : 0;
}

const wchar_t* DigestName(const char* oid)
{
    for (const DigestAlgorithm& algorithm : kDigestAlgorithms)
        if (std::strcmp(algorithm.oid, oid) == 0)
            return algorithm.name;
    return nullptr;
}

// The message digest among the signer's authenticated attributes; empty when there is none.
std::vector<BYTE> SignedMessageDigest(const CMSG_SIGNER_INFO& signer)
{
    for (DWORD i = 0; i < signer.AuthAttrs.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = signer.AuthAttrs.rgAttr[i];
        // Only a messageDigest attribute with exactly one value counts, and the first one found
        // decides.
        if (std::strcmp(attribute.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) != 0 || attribute.cValue != 1)
            continue;
        CRYPT_DATA_BLOB* digest = nullptr;
        DWORD size = 0;
        // The value is a DER OCTET STRING. With the alloc flag the decoded blob is allocated by
        // the call, and CLocalMemory holds it until its bytes are copied out.
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_OCTET_STRING, attribute.rgValue[0].pbData, attribute.rgValue[0].cbData,
                                 CRYPT_DECODE_ALLOC_FLAG, nullptr, &digest, &size))
            return std::vector<BYTE>();
        const CLocalMemory owned(digest);
        return std::vector<BYTE>(digest->pbData, digest->pbData + digest->cbData);
    }
    return std::vector<BYTE>();
}

// The signed content is Authenticode's statement of the file's hash (which the trust check holds
// against the file), and the signer's signature covers the message digest of that content. Both
// links are checked here; Wine's trust check leaves the second one out.
bool SignatureCoversContent(const EmbeddedSignature& signature)
{
    const std::vector<BYTE> contentType = MessageParameter(signature.message.Get(), CMSG_INNER_CONTENT_TYPE_PARAM);
    // The inner content must be SPC_INDIRECT_DATA, Authenticode's statement of the file's hash.
    // The parameter holds the OID as a zero-terminated string, compared as text.
    if (contentType.empty() || std::strcmp(reinterpret_cast<const char*>(contentType.data()), SPC_INDIRECT_DATA_OBJID) != 0)
        return false;

    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA verify = {};
    verify.cbSize = sizeof verify;
    // Only signer 0 is checked, against the certificate found by ReadEmbeddedSignature.
    verify.dwSignerIndex = 0;
    verify.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
    verify.pvSigner = const_cast<CERT_CONTEXT*>(signature.signer.Get());
    if (!CryptMsgControl(signature.message.Get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &verify))
        return false;

    const std::vector<BYTE> signerInfo = MessageParameter(signature.message.Get(), CMSG_SIGNER_INFO_PARAM);
    if (signerInfo.empty())
        return false;
    // The CMSG_SIGNER_INFO's pointers refer into the same buffer, so signerInfo must stay alive
    // while signer is used.
    const auto& signer = *reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfo.data());
    const wchar_t* digestName = DigestName(signer.HashAlgorithm.pszObjId);
    const std::vector<BYTE> signedDigest = SignedMessageDigest(signer);
    if (digestName == nullptr || signedDigest.empty())
        return false;

    // The message digest covers the content's value, without the SEQUENCE's tag and length.
    const std::vector<BYTE> content = MessageParameter(signature.message.Get(), CMSG_CONTENT_PARAM);
    const size_t offset = SequenceValueOffset(content);
    if (offset == 0)
        return false;
    // 64 bytes hold the largest accepted digest, SHA512's. CryptHashCertificate2 lowers digestSize
    // to the algorithm's length, for example 20 for SHA1 or 32 for SHA256.
    BYTE digest[64];
    DWORD digestSize = sizeof digest;
    if (!CryptHashCertificate2(digestName, 0, nullptr, content.data() + offset, static_cast<DWORD>(content.size() - offset),
                               digest, &digestSize))
        return false;
    // The size is compared first, so memcmp stays within both buffers.
    return digestSize == signedDigest.size() && std::memcmp(digest, signedDigest.data(), digestSize) == 0;
}

bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b)
{
    // Two certificates count as the same only when their whole DER encodings match; a matching
    // subject or issuer alone is not enough.
    return a->cbCertEncoded == b->cbCertEncoded && std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

}  // namespace

bool IsSignedLikeThisProgram(HANDLE file, const std::wstring& path, std::wstring& reason)
{
    EmbeddedSignature own;
    // Without the program's own signature there is nothing to compare with, so the file is not
    // even trust-checked.
    if (!ReadEmbeddedSignature(ProgramPath(), own)) {
        reason = L"the program itself carries no signature to compare with";
        return false;
    }
    // The trust check comes before the file's own message is read, so a file that Windows rejects
    // is reported with its WinVerifyTrust code.
    const LONG trust = VerifyTrust(file, path);
    if (trust != ERROR_SUCCESS) {
        wchar_t text[64];
        // The fixed text with eight hex digits takes 39 characters, which fits in the 64.
        _snwprintf(text, 64, L"its signature is not valid (0x%08lx)", static_cast<unsigned long>(trust));
        reason = text;
        return false;
    }
    EmbeddedSignature theirs;
    // A file can pass the trust check and still fail here, when the signer's signature over the
    // content digest does not verify.
    if (!ReadEmbeddedSignature(path, theirs) || !SignatureCoversContent(theirs)) {
        reason = L"its signature does not cover its contents";
        return false;
    }
    // Both signers are set here, because ReadEmbeddedSignature succeeded for the program and for
    // the file.
    if (!SameCertificate(own.signer.Get(), theirs.signer.Get())) {
        reason = L"it is signed with another certificate than the program";
        return false;
    }
    return true;
}

HMODULE LoadLibrarySignedLikeThisProgram(const std::wstring& path)
{
    // With read-only sharing, no one can open the file for writing or deletion while it is checked
    // and loaded. The handle closes when the function returns, after LoadLibraryExW.
    CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // A missing file or folder is silent: the answer is nullptr with no log line. Any other
        // open error is logged with its three tails.
        if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
            XM_LOG(L"%ls could not be opened", path.c_str());
            XM_FAILURE_TAILS();
        }
        return nullptr;
    }
    std::wstring reason;
    if (!IsSignedLikeThisProgram(file.Get(), path, reason)) {
        XM_LOG(L"%ls is not loaded: %ls", path.c_str(), reason.c_str());
        return nullptr;
    }
    // With flags 0, this is a plain load by the full path that was checked.
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, 0);
    if (library == nullptr) {
        XM_LOG(L"LoadLibrary %ls failed!", path.c_str());
        XM_FAILURE_TAILS();
    }
    return library;
}

}  // namespace qel
