#include <windows.h>
// The trust headers need the types of windows.h first.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/signature.h"
#include "platform/wide_text_win.h"

namespace tarnovek::platform {
namespace {

std::string hex_status(LONG status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

std::string trust_failure(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      return "signature test failed: the file carries no signature";
    case TRUST_E_BAD_DIGEST:
      return "signature test failed: the file was changed after it was signed";
    case CERT_E_EXPIRED:
      return "signature test failed: the signing certificate has expired";
    case CERT_E_REVOKED:
      return "signature test failed: the signing certificate was revoked";
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
      return "signature test failed: the signer is not trusted";
    default:
      return "signature test failed: the signature is not valid (" + hex_status(status) + ")";
  }
}

// The display name of the certificate that signed the file, read from the state that a
// successful verification leaves behind. Empty when there is none.
std::string signer_name(HANDLE state) {
  CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(state);
  if (data == nullptr) return {};
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(data, 0, FALSE, 0);
  if (signer == nullptr) return {};
  CRYPT_PROVIDER_CERT* cert = WTHelperGetProvCertFromChain(signer, 0);
  if (cert == nullptr || cert->pCert == nullptr) return {};
  DWORD size =
      CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (size <= 1) return {};
  std::vector<wchar_t> name(size);
  size =
      CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
  if (size <= 1) return {};
  return to_utf8(std::wstring_view(name.data(), size - 1));
}

}  // namespace

Status verify_publisher_signature(const std::string& file, const std::string& expected_publisher) {
  auto program = InputFile::open_program(file);
  if (!program) return fail("signature test failed: cannot read the file: " + program.error());
  return verify_publisher_signature(file, *program, expected_publisher);
}

Status verify_publisher_signature(const std::string& path, const InputFile& program,
                                  const std::string& expected_publisher) {
  std::wstring wide_path = to_wide(path);
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = wide_path.c_str();
  // The verification reads the held file through this handle, not whatever lies at the path.
  file_info.hFile = reinterpret_cast<HANDLE>(program.native_handle());

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_DATA trust{};
  trust.cbStruct = sizeof trust;
  trust.dwUIChoice = WTD_UI_NONE;
  // Revocation lists would need the network at every launch; the chain itself is checked.
  trust.fdwRevocationChecks = WTD_REVOKE_NONE;
  trust.dwUnionChoice = WTD_CHOICE_FILE;
  trust.pFile = &file_info;
  trust.dwStateAction = WTD_STATEACTION_VERIFY;

  LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
  std::string signer;
  if (status == ERROR_SUCCESS) signer = signer_name(trust.hWVTStateData);
  // The verification state is released whatever the outcome.
  trust.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);

  if (status != ERROR_SUCCESS) return fail(trust_failure(status));
  if (signer.empty()) return fail("signature test failed: the signer's name cannot be read");
  if (signer != expected_publisher) {
    return fail("signature test failed: signed by \"" + signer + "\", not by \"" +
                expected_publisher + "\"");
  }
  return {};
}

}  // namespace tarnovek::platform
